// The overlay windows of the built program under the test display (Xvfb with
// openbox), in demo mode so that "overlay" shows without a session: its
// window-manager state, its empty input region, clicks that pass through it
// to a window of the test below, scroll-back mode and the hide shortcut.
#include <gtest/gtest.h>

#include "lorva/test_support/temp_dir.hpp"
#include "program.hpp"
#include "x11_probe.hpp"

namespace {

using namespace lorva::testing;

TEST(OverlayWindows, ProgramOverlayStaysOnTopEverywhereAndPassesClicksUnlessUnlocked) {
    XProbe display;
    ASSERT_TRUE(display) << "no test display";
    lorva::test_support::TempDir home;
    const auto log = home.path() / "lorva.out";
    // Set and empty: the demo is on.
    pid_t pid = lorva::testing::start_program(home.path(), log, {"LORVA_OVERLAY_DEMO="});
    ASSERT_GT(pid, 0);
    KillOnExit guard{pid};
    const std::string overlay_id = shown_window(pid, "Lorva overlay");
    ASSERT_FALSE(overlay_id.empty());
    const Window overlay = std::stoul(overlay_id);

    std::string seen;
    EXPECT_TRUE(above_everywhere(overlay_id, seen)) << seen;
    EXPECT_TRUE(eventually([&] { return display.input_rectangles(overlay) == 0; })) << "an empty input region";

    const Rect o = display.frame_on_root(overlay);
    ASSERT_GT(o.width, 100);
    Victim victim(display, {o.x - 60, o.y - 60, o.width + 120, o.height + 120});
    ASSERT_TRUE(eventually([&] { return victim.viewable(); }));
    const int cx = o.x + o.width / 2, cy = o.y + o.height / 2;
    const int sx = o.x + 10, sy = o.y - 30;

    EXPECT_EQ(victim.click_reaches(cx, cy, sx, sy), true) << "a click passes to the window below";

    // Scroll-back mode: the overlay takes clicks everywhere.
    ASSERT_EQ(run_tool("xdotool key alt+super+o").first, 0);
    EXPECT_TRUE(eventually([&] { return display.input_rectangles(overlay) > 0; }));
    EXPECT_EQ(victim.click_reaches(cx, cy, sx, sy), false) << "the overlay catches the click";

    // And back: once the window passes clicks again, they reach the window below.
    ASSERT_EQ(run_tool("xdotool key alt+super+o").first, 0);
    EXPECT_TRUE(eventually([&] { return display.input_rectangles(overlay) == 0; }));
    EXPECT_EQ(victim.click_reaches(cx, cy, sx, sy), true);

    // Alt+Super+S hides the shown overlay.
    ASSERT_EQ(run_tool("xdotool key alt+super+s").first, 0);
    EXPECT_TRUE(eventually([&] {
        return run_tool("xwininfo -id " + overlay_id).second.find("Map State: IsUnMapped") != std::string::npos;
    }));

    kill(pid, SIGTERM);
    EXPECT_EQ(lorva::testing::wait_exit(pid), 0);
}

}  // namespace
