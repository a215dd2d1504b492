// Call detection in the running application on the headless shell: a real
// X11 window of a meeting application in front is reported to the windows on
// one tick of the detection thread's clock.
#include <gtest/gtest.h>

#include "app_run.hpp"
#include "lorva/calldetect/loop.hpp"
#include "lorva/capture/test_window.hpp"
#include "lorva/lib/call_detection.hpp"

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

}  // namespace
}  // namespace lorva::lib
