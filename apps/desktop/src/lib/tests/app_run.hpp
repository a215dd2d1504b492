// One run of the application on the headless shell, with its home in a
// temporary folder: the real set-up and dispatcher, driven like a page would.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lorva/config.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/dispatcher.hpp"
#include "lorva/lib/startup.hpp"
#include "lorva/shell/headless.hpp"
#include "lorva/shell/xdg.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace lorva::lib::testing {

// A home folder for one test, with the XDG folders inside it.
class TempHome {
public:
    const std::filesystem::path& path() const { return dir_.path(); }

    // The home's XDG folders; `api` is the service address.
    Config config(std::string api) const {
        const auto& root = path();
        return Config{.api = std::move(api),
                      .sentry_dsn = "",
                      .home = root.string(),
                      .xdg_state_home = (root / "state").string(),
                      .xdg_data_home = (root / "data").string(),
                      .xdg_config_home = (root / "config").string()};
    }

private:
    test_support::TempDir dir_;
};

inline const shell::AppContext& app_context() {
    static const shell::AppContext context = [] {
        auto made = shell::create_app_context();
        if (!made) throw std::runtime_error(made.error());
        return *made;
    }();
    return context;
}

class AppRun {
public:
    // Runs the set-up; `data_dir` replaces the folder the configuration names.
    explicit AppRun(Config config, std::optional<std::filesystem::path> data_dir = std::nullopt)
        : shell_(app_context(), data_dir ? data_dir : shell::data_dir_path(config)) {
        app_.emplace(shell_, std::move(config));
        shell_.set_command_handler([this](shell::Invocation& invocation) { return command_dispatcher(*app_, invocation); });
        auto started = shell_.start([this] { return setup_app(*app_); },
                                    [this](shell::RunEvent event) { run_event_callback(*app_, event, quit_wait_); });
        EXPECT_TRUE(started) << started.error();
        shell_.flush();
    }
    ~AppRun() {
        if (!quit_) quit();
    }

    shell::HeadlessShell& shell() { return shell_; }
    App& app() { return *app_; }
    AppState& state() { return *app_->state(); }

    Result<nlohmann::ordered_json> call(std::string command, nlohmann::json args = nlohmann::json::object()) {
        return shell_.invoke(std::move(command), std::move(args)).get();
    }

    // How long the quit waits for the session work under way.
    void set_quit_wait(std::chrono::milliseconds wait) { quit_wait_ = wait; }

    // Quits as the user would; the exit handling runs on the main thread.
    int quit() {
        quit_ = true;
        shell_.exit(0);
        auto code = shell_.wait_exit();
        return code.value_or(-1);
    }

    // After quit(): the App goes, as at the end of the program's run, while
    // the shell's workers may still run.
    void end_app() { app_.reset(); }

private:
    shell::HeadlessShell shell_;
    std::optional<App> app_;
    std::chrono::milliseconds quit_wait_ = kQuitSummaryWait;
    bool quit_ = false;
};

}  // namespace lorva::lib::testing
