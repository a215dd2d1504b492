// A run of the application for the overlay, switch and tray tests: the real
// set-up on the headless shell with its home in a temporary folder, a way
// to make the settings store fail and come back, and a session that runs
// against a closed service port.
#pragma once

#include <filesystem>
#include <fstream>

#include "app_run.hpp"
#include "lorva/overlay/click_through.hpp"

namespace lorva::lib::testing {

// The tray menu entry `id`.
inline const shell::MenuEntry& entry(const shell::TrayModel& tray, std::string_view id) {
    for (const auto& e : tray.description.menu)
        if (e.id == id) return e;
    throw std::runtime_error("no entry " + std::string(id));
}

class OverlayRun {
public:
    OverlayRun() {
        overlay::regions().clear();
        overlay::unlocked().store(false);
        run_.emplace(home_.config("http://127.0.0.1:9"));
        // The events the set-up posted are logged.
        shell().flush();
    }
    ~OverlayRun() {
        if (state().engine->is_running()) state().engine->stop_session();
        run_.reset();
        overlay::regions().clear();
        overlay::unlocked().store(false);
    }

    AppRun& run() { return *run_; }
    shell::HeadlessShell& shell() { return run_->shell(); }
    App& app() { return run_->app(); }
    AppState& state() { return run_->state(); }
    Result<nlohmann::ordered_json> call(std::string command, nlohmann::json args = nlohmann::json::object(),
                                        std::string window = "main") {
        return shell().invoke(std::move(command), std::move(args), std::move(window)).get();
    }
    shell::WindowModel window(std::string_view label) { return *shell().window(label); }

    std::filesystem::path data_dir() { return *state().data_dir; }
    // The saved record as the file holds it.
    nlohmann::json saved() {
        std::ifstream in(data_dir() / "settings.json");
        return nlohmann::json::parse(in)["settings"];
    }
    // A file where the data folder was: every save fails until unblock().
    void block_store() {
        std::filesystem::rename(data_dir(), data_dir().string() + ".away");
        std::ofstream(data_dir()) << "in the way";
    }
    void unblock_store() {
        std::filesystem::remove(data_dir());
        std::filesystem::rename(data_dir().string() + ".away", data_dir());
    }

    // A session on the engine alone: what the engine reports of its connection
    // stays out of the state events these tests count.
    void start_session() {
        state().engine->set_listener(nullptr);
        ASSERT_TRUE(state().engine->start_session("meeting-1", "token"));
    }

private:
    TempHome home_;
    std::optional<AppRun> run_;
};

}  // namespace lorva::lib::testing
