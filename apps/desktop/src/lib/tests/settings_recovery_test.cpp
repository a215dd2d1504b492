// The start-up over a settings file that cannot be read, a set-up that ends
// with an exception, and the usage-statistics opt-out when the settings
// cannot be saved; the real set-up on the headless shell.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "lorva/lib/startup.hpp"
#include "lorva/log.hpp"
#include "lorva/settings/settings.hpp"
#include "app_run.hpp"
#include "overlay_run.hpp"

namespace lorva::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppRun;
using testing::OverlayRun;
using testing::TempHome;

bool kept_aside(const fs::path& data) {
    for (const auto& entry : fs::directory_iterator(data))
        if (entry.path().filename().string().starts_with("settings.json.unreadable-")) return true;
    return false;
}

TEST(SettingsRecovery, AFolderOrANamedPipeAsTheSettingsFileStartsWithDefaults) {
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder" : "a named pipe");
        TempHome home;
        const auto data = home.path() / "data";
        fs::create_directories(data);
        const auto file = data / "settings.json";
        if (folder) fs::create_directories(file);
        else ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

        AppRun run(home.config("http://127.0.0.1:9"), data);
        ASSERT_TRUE(run.app().state()) << "the set-up did not finish";
        auto settings = run.call("get_settings");
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_EQ(*settings, settings::to_json(settings::Settings{}));
        // The start-up's save of the usage id wrote a file of its own.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_TRUE(kept_aside(data));
    }
}

TEST(SettingsRecovery, AnExceptionInTheSetUpEndsTheRunWithItsText) {
    TempHome home;
    shell::HeadlessShell shell(testing::app_context(), home.path() / "data");
    App app(shell, home.config("http://127.0.0.1:9"));
    // The last step, once everything else has started.
    shell.throw_next("register_shortcuts", "no keyboard grab");
    log::Capture capture;
    std::optional<Status> outcome;
    ASSERT_TRUE(shell.start(
        [&] {
            outcome = setup_app(app);
            return *outcome;
        },
        [&](shell::RunEvent event) { run_event_callback(app, event); }));
    shell.flush();

    ASSERT_TRUE(outcome) << "the set-up ended with an exception";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), "set-up failed: no keyboard grab");
    auto ended = shell.wait_exit();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "set-up failed: no keyboard grab");
    auto logged = capture.find("set-up failed", "app");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Error);
}

TEST(SettingsRecovery, AnOptOutOfUsageStatisticsOutlivesAFailedSave) {
    OverlayRun r;
    const auto before = r.state().settings.get();
    ASSERT_TRUE(before.privacy.telemetry);
    auto with = [&](auto change) {
        auto s = before;
        change(s);
        return json{{"settings", json::parse(settings::to_json(s).dump())}};
    };
    const auto off = with([](settings::Settings& s) {
        s.features.prompter = false;
        s.privacy.telemetry = false;
    });
    const auto on = with([](settings::Settings&) {});

    r.block_store();
    // Turned off while nothing can be written: the rest of the record goes
    // back, usage statistics stay off.
    ASSERT_FALSE(r.call("set_settings", off));
    EXPECT_FALSE(r.state().telemetry->enabled());
    auto expected = before;
    expected.privacy.telemetry = false;
    EXPECT_EQ(r.state().settings.get(), expected);
    // Turned on again while nothing can be written: they stay off too.
    ASSERT_FALSE(r.call("set_settings", on));
    EXPECT_FALSE(r.state().telemetry->enabled());
    EXPECT_EQ(r.state().settings.get(), expected);

    // The same change again, once the store works, still applies.
    r.unblock_store();
    r.shell().clear_events();
    ASSERT_TRUE(r.call("set_settings", off));
    r.shell().flush();
    EXPECT_EQ(r.shell().events_named("features").size(), 2u) << "once with the overlay group, once applied";
    EXPECT_FALSE(r.state().telemetry->enabled());
    EXPECT_EQ(r.saved()["features"]["prompter"], false);
    EXPECT_EQ(r.saved()["privacy"]["telemetry"], false);
}

}  // namespace
}  // namespace lorva::lib
