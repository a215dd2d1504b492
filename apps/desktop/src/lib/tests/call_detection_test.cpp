// Call detection in the running application on the headless shell: a real
// X11 window of a meeting application in front is reported to the windows on
// one tick of the detection thread's clock.
#include <gtest/gtest.h>

#include "app_run.hpp"
#include "lorva/calldetect/loop.hpp"
#include "lorva/capture/test_window.hpp"
#include "lorva/lib/call_detection.hpp"
#include "lorva/test_support/threads.hpp"

namespace lorva::lib {
namespace {

using testing::AppRun;
using testing::TempHome;

TEST(CallDetection, AZoomWindowInFrontIsReportedOnOneTickInAsk) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs the test environment's display (scripts/with-testenv)";
    TempHome home;
    AppRun run(home.config("http://127.0.0.1:9"));
    ASSERT_EQ(run.state().settings.get().call_detection, settings::CallDetection::Ask);
    auto clock = std::make_shared<ManualClock>();
    spawn_call_detection(run.app(), clock);  // in place of the set-up's, on a clock of the test's
    ASSERT_TRUE(clock->wait_until_asleep());

    capture::testing::TestWindow window("zoom", "zoom");
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(window.activate_until([] { return calldetect::platform_frontmost() == "zoom"; }));
    EXPECT_TRUE(run.shell().events_named("call_detected").empty());

    clock->advance(calldetect::kEvery);
    ASSERT_TRUE(clock->wait_until_asleep());
    run.shell().wait_events("call_detected", 1);
    auto events = run.shell().events_named("call_detected");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "*");
    EXPECT_EQ(events[0].payload.dump(), R"({"app":"Zoom","bundleId":"zoom"})");
    EXPECT_FALSE(run.state().engine->is_running());  // "ask" starts nothing
}

// No Exit event follows a set-up that fails, so the set-up itself must not
// leave the detection thread running on an App that is about to go.
TEST(CallDetection, ASetUpThatFailsLeavesNoDetectionThread) {
    TempHome home;
    const Config config = home.config("http://127.0.0.1:9");
    {
        shell::HeadlessShell shell(testing::app_context(), shell::data_dir_path(config));
        App app(shell, config);
        shell.fail_next("register_shortcuts", "the keys are taken");
        ASSERT_TRUE(shell.start([&app] { return setup_app(app); },
                                [&app](shell::RunEvent event) { run_event_callback(app, event); }));
        auto code = shell.wait_exit();
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error(), "the keys are taken");
    }
    EXPECT_FALSE(test_support::has_thread_named(calldetect::kThreadName)) << "a detection thread outlives its App";
}

}  // namespace
}  // namespace lorva::lib
