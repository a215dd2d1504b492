// Start-up and quit on the headless shell: the derived addresses, what two
// runs on one home leave behind and send, the fallback history, the order of
// the set-up, capture-health events and the exit handling.
#include "lorva/lib/startup.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_run.hpp"
#include "lorva/lib/emit.hpp"
#include "lorva/lib/run.hpp"
#include "lorva/log.hpp"
#include "lorva/net/service.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppRun;
using testing::TempHome;

TEST(Startup, StreamingUrlFromTheServiceAddress) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://host:8080", "ws://host:8080/ws"},
        {"https://host///", "wss://host/ws"},
        {"https://api.example.com/", "wss://api.example.com/ws"},
        {"", "/ws"},
        {"ftp://host", "ftp://host/ws"},
        {"host/http/", "host/ws/ws"},
    };
    for (const auto& [base, url] : cases) EXPECT_EQ(streaming_url(base), url) << base;

    EXPECT_EQ(api_base(Config{}), net::builtin_service_base());
    EXPECT_EQ(api_base(Config{.api = ""}), "");  // taken as set, even empty
    EXPECT_EQ(api_base(Config{.api = "http://127.0.0.1:9/"}), "http://127.0.0.1:9/");
}

// Runs the whole program (logging, context, shell, set-up, loop) once on
// `home`, records an event from the page, and quits.
int run_once(const Config& config) {
    // Kept until the page below is done with it.
    std::shared_ptr<shell::HeadlessShell> running;
    std::mutex lock;
    std::condition_variable made;
    std::jthread user([&] {
        std::unique_lock held(lock);
        made.wait(held, [&] { return running != nullptr; });
        // The page keeps trying until the state is there.
        for (int i = 0; i < 500; ++i) {
            auto reply = running->invoke("track_upgrade_clicked", {{"surface", "banner"}}).get();
            if (reply) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        running->exit(0);
    });
    return run(config, [&](const shell::AppContext& context) -> Result<std::shared_ptr<shell::Shell>> {
        auto shell = std::make_shared<shell::HeadlessShell>(context, shell::data_dir_path(config));
        std::lock_guard held(lock);
        running = shell;
        made.notify_all();
        return shell;
    });
}

TEST(Startup, TwoRunsOnOneHomeAgainstTheTestService) {
    test_service::TestService service;
    TempHome home;
    auto config = home.config(service.http_url());
    config.posthog_key = "phc_test";
    config.posthog_host = service.http_url();

    ASSERT_EQ(run_once(config), 0);
    ASSERT_EQ(run_once(config), 0);

    const auto data = home.path() / "data" / "me.lorva.desktop";
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "settings.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "history.db"));
    const auto log_file = home.path() / "state" / "lorva" / "lorva.log";
    ASSERT_TRUE(std::filesystem::is_regular_file(log_file));
    std::ifstream in(log_file);
    std::string log_text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log_text.find("api client ready"), std::string::npos);

    auto saved = json::parse(std::ifstream(data / "settings.json"));
    EXPECT_EQ(saved["installReported"], true);
    EXPECT_TRUE(saved["telemetryAnonymousId"].get<std::string>().starts_with("anon-"));

    // Every event queued before each quit reached the service.
    std::vector<std::string> sent;
    for (const auto& batch : service.usage_batches())
        for (const auto& event : batch["batch"]) {
            std::string name = event["event"];
            if (name == "app_launched") name += event["properties"]["first_run"] ? "(first)" : "(again)";
            sent.push_back(name);
        }
    EXPECT_EQ(sent, (std::vector<std::string>{"app_installed", "app_launched(first)", "upgrade_clicked",
                                              "app_launched(again)", "upgrade_clicked"}));
}

TEST(Startup, AnUnusableHistoryFileFallsBackToMemoryInOrder) {
    TempHome home;
    const auto data = home.path() / "data";
    // Where the database should be there is a folder: the file cannot be
    // opened, whoever runs the test.
    std::filesystem::create_directories(data / "history.db");
    log::Capture capture;
    AppRun run(home.config("http://127.0.0.1:9"), data);

    auto unavailable = capture.find("history db unavailable", "app");
    ASSERT_EQ(unavailable.size(), 1u);
    auto records = capture.records();
    auto index_of = [&](std::string_view message) {
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].message == message) return i;
        ADD_FAILURE() << "no record " << message;
        return records.size();
    };
    EXPECT_LT(index_of("history db unavailable"), index_of("api client ready"));
    EXPECT_LT(index_of("api client ready"), index_of("started"));

    // The in-memory history serves the commands for the whole run.
    auto listed = run.call("history_list");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, ordered_json::array());
}

TEST(Startup, CaptureEventsGiveStateErrorAndRingEntry) {
    TempHome home;
    AppRun run(home.config("http://127.0.0.1:9"));
    auto& shell = run.shell();
    shell.clear_events();

    audio::report_capture_event(audio::CaptureEvent::Restarted);
    audio::report_capture_event(audio::CaptureEvent::Lost);
    shell.flush();  // events reach the windows through the main thread

    // Only what the capture events caused: the set-up's own events to the
    // pages may still be on their way.
    auto dump = [](const std::vector<shell::LoggedEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.event == "error" || e.event == "state") out.push_back(e.window + " " + e.event + " " + e.payload.dump());
        return out;
    };
    EXPECT_EQ(dump(shell.events()),
              (std::vector<std::string>{
                  R"(* error {"code":"audio_restarted","message":"","retryable":true})",
                  R"(* state {"state":"error:audio_lost"})",
                  R"(* error {"code":"audio_lost","message":"","retryable":false})",
              }));
    auto ring = run.state().recent_errors.get();
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0].code, "audio_restarted");
    EXPECT_EQ(ring[1].code, "audio_lost");
    EXPECT_TRUE(ring[1].time.ends_with("Z"));

    // After quitting, nothing reaches the application any more.
    run.quit();
    shell.flush();  // the "stopped" of the quit's engine stop
    shell.clear_events();
    audio::report_capture_event(audio::CaptureEvent::Lost);
    shell.flush();
    EXPECT_TRUE(shell.events().empty());
}

TEST(Startup, ErrorRingKeepsTheTenNewest) {
    TempHome home;
    AppRun run(home.config("http://127.0.0.1:9"));
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(emit_error(run.app(), {.code = "code_" + std::to_string(i), .message = "m", .retryable = true}));
    ASSERT_TRUE(emit_error(run.app(), {.code = "Not A Token!", .message = "", .retryable = false}));
    run.shell().flush();
    auto ring = run.state().recent_errors.get();
    ASSERT_EQ(ring.size(), 10u);
    EXPECT_EQ(ring.front().code, "code_3");
    EXPECT_EQ(ring.back().code, "unknown");
    // The event carries the code as given.
    auto errors = run.shell().events_named("error");
    ASSERT_EQ(errors.size(), 13u);
    EXPECT_EQ(errors.back().payload["code"], "Not A Token!");
}

TEST(Startup, StateTextsAndTrayTitles) {
    EXPECT_EQ(state_text(SessionState::Live, false), "listening");
    EXPECT_EQ(state_text(SessionState::Live, true), "paused");
    EXPECT_EQ(state_text(SessionState::Reconnecting, true), "reconnecting");
    EXPECT_EQ(tray_title("listening"), "\u25CF Lorva");
    EXPECT_EQ(tray_title("paused"), "\u2016 Lorva");
    EXPECT_EQ(tray_title("connecting"), "\u2026 Lorva");
    EXPECT_EQ(tray_title("reconnecting"), "\u2026 Lorva");
    EXPECT_EQ(tray_title("stopped"), std::nullopt);
    EXPECT_EQ(tray_title("error:audio_lost"), std::nullopt);
}

TEST(Startup, LaunchAtLoginFollowsTheSavedSetting) {
    TempHome home;
    const auto data = home.path() / "data" / "me.lorva.desktop";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"settings":{"autostart":true}})";
    AppRun run(home.config("http://127.0.0.1:9"));
    EXPECT_EQ(run.shell().autostart_enabled(), true);
    EXPECT_TRUE(run.state().settings.get().autostart);
}

}  // namespace
}  // namespace lorva::lib
