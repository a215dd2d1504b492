// The settings and overlay window commands with the real set-up on the
// headless shell.
#include "lorva/lib/commands/overlay.hpp"

#include <gtest/gtest.h>

#include "lorva/log.hpp"
#include "lorva/settings/settings.hpp"
#include "overlay_run.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using shell::Position;
using shell::Size;
using testing::OverlayRun;

// Counts what has been logged since the last clear_events(). Posted events are logged on delivery,
// so the tests flush the shell before they count.
std::size_t count(OverlayRun& r, std::string_view event) { return r.shell().events_named(event).size(); }

TEST(OverlayWindows, SetUpConfiguresAndPlacesBothWindows) {
    OverlayRun r;
    for (auto label : {"overlay", "prompter"}) {
        auto w = r.window(label);
        EXPECT_TRUE(w.always_on_top) << label;
        EXPECT_TRUE(w.visible_on_all_workspaces) << label;
        EXPECT_FALSE(w.visible) << label;
    }
    // The headless display is 1920 × 1080 at scale 1.
    EXPECT_EQ(r.window("overlay").position, (Position{550, 754}));
    // The prompter is 380 wide, so its right edge is at 1516 + 380 = 1896, 24 short of the
    // display's. The overlay above is 820 × 230: (1920 - 820) / 2 = 550 centres it, and 1080 - 754
    // - 230 leaves 96 below it.
    EXPECT_EQ(r.window("prompter").position, (Position{1516, 194}));
    EXPECT_EQ(r.shell().wait_events("overlay_settings", 1).size(), 1u);
}

TEST(OverlayWindows, SetSettingsEventCountsAndAFailedSave) {
    OverlayRun r;
    const auto before = r.state().settings.get();
    // Builds the arguments of set_settings from a copy of the settings as they are at that moment,
    // so each use changes only what its lambda touches. Dumping and parsing turns the ordered JSON
    // into the plain kind that call() takes.
    auto with = [&](auto change) {
        auto s = r.state().settings.get();
        change(s);
        return json{{"settings", json::parse(settings::to_json(s).dump())}};
    };
    // A failed save puts the old record back.
    const auto off = with([](settings::Settings& s) {
        s.autostart = true;
        s.features.prompter = false;
    });
    r.block_store();
    // Drops the events of the set-up, so that whatever is logged from here on belongs to the
    // failed call.
    r.shell().clear_events();
    auto failed = r.call("set_settings", off);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("cannot write ")) << failed.error();
    EXPECT_EQ(r.state().settings.get(), before);
    // Without the flush an event still on its way would be missed and the check for none would
    // prove nothing.
    r.shell().flush();
    EXPECT_TRUE(r.shell().events().empty());
    EXPECT_EQ(r.shell().autostart_enabled(), false);
    // The same record again, once the store works, is a change and applies.
    r.unblock_store();
    // Had the failed call left its record in memory, this one would find no difference and have
    // nothing to apply.
    ASSERT_TRUE(r.call("set_settings", off));
    r.shell().flush();
    EXPECT_EQ(count(r, "overlay_settings"), 1u);
    EXPECT_EQ(count(r, "features"), 2u) << "once with the overlay group, once applied";
    EXPECT_EQ(r.shell().autostart_enabled(), true);
    EXPECT_EQ(r.saved()["features"]["prompter"], false);

    // Only launch at login changed: each event once.
    r.shell().clear_events();
    ASSERT_TRUE(r.call("set_settings", with([](settings::Settings& s) { s.autostart = false; })));
    r.shell().flush();
    EXPECT_EQ(count(r, "overlay_settings"), 1u);
    EXPECT_EQ(count(r, "features"), 1u);
    EXPECT_EQ(r.shell().autostart_enabled(), false);

    auto bad = r.call("set_settings", {{"settings", {{"autostart", "yes"}}}});
    ASSERT_FALSE(bad);
    // Only the start is compared; the rest is the settings parser's own wording.
    EXPECT_TRUE(bad.error().starts_with("invalid args `settings` for command `set_settings`: ")) << bad.error();
}

TEST(OverlayWindows, SaveOverlayBoundsStoresTheCallingWindowsFrame) {
    OverlayRun r;
    // The two windows get different positions, so frames stored under the wrong window would show.
    // The last argument of call() names the window that calls.
    ASSERT_TRUE(r.shell().set_position("prompter", {10, 20}));
    ASSERT_TRUE(r.shell().set_position("overlay", {30, 40}));
    ASSERT_TRUE(r.call("save_overlay_bounds", json::object(), "prompter"));
    ASSERT_TRUE(r.call("save_overlay_bounds", json::object(), "overlay"));
    auto overlay = r.state().settings.get().overlay;
    EXPECT_EQ(overlay.prompter_bounds, (settings::Bounds{10, 20, 380, 320}));
    EXPECT_EQ(overlay.bounds, (settings::Bounds{30, 40, 820, 230}));
    EXPECT_EQ(r.saved()["overlay"]["prompterBounds"], (json{{"x", 10}, {"y", 20}, {"width", 380}, {"height", 320}}));

    // Any other window writes `bounds`; a frame that cannot be read stores nothing.
    ASSERT_TRUE(r.shell().set_position("main", {0, 0}));
    // This replaces the overlay's own frame of 30, 40 with that of the main window.
    ASSERT_TRUE(r.call("save_overlay_bounds", json::object(), "main"));
    EXPECT_EQ(r.state().settings.get().overlay.bounds, (settings::Bounds{0, 0, 960, 640}));
    // The next read of the position fails, yet the command succeeds and the prompter keeps its
    // stored frame. The move to 11, 22 afterwards makes it visible below whether a reset has moved
    // the window.
    r.shell().fail_next("outer_position", "gone");
    ASSERT_TRUE(r.call("save_overlay_bounds", json::object(), "prompter"));
    ASSERT_TRUE(r.shell().set_position("prompter", {11, 22}));
    EXPECT_EQ(r.state().settings.get().overlay.prompter_bounds, (settings::Bounds{10, 20, 380, 320}));

    // Reset forgets both and puts the windows back; a failed save moves nothing.
    r.block_store();
    // Unlike set_settings, a reset whose save fails does not put the old record back: the bounds
    // are already forgotten in memory while the window stays where it was.
    EXPECT_TRUE(r.call("reset_overlay_layout").error().starts_with("cannot write "));
    EXPECT_FALSE(r.state().settings.get().overlay.bounds);
    EXPECT_EQ(r.window("prompter").position, (Position{11, 22}));
    r.unblock_store();
    ASSERT_TRUE(r.call("reset_overlay_layout"));
    EXPECT_EQ(r.window("prompter").position, (Position{1516, 194}));
    EXPECT_EQ(r.window("overlay").position, (Position{550, 754}));
    // Forgotten bounds are left out of the file, not written as null.
    EXPECT_FALSE(r.saved()["overlay"].contains("prompterBounds"));
}

TEST(OverlayWindows, StealthIsStoredButCannotBeTurnedOnHere) {
    OverlayRun r;
    auto on = r.call("set_stealth", {{"enabled", true}});
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), "stealth: not supported on this desktop");
    // The wish is saved although the call failed, so it can be applied later.
    EXPECT_EQ(r.saved()["overlay"]["stealth"], true);
    // The account fetch applies the saved switch; the failure is a debug line.
    log::Capture capture;
    r.state().account_hooks.apply_stealth();
    auto logged = capture.find("stealth not applied yet");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Debug);
    // Turning it off succeeds even on a desktop that cannot turn it on.
    EXPECT_EQ(r.call("set_stealth", {{"enabled", false}}), ordered_json(nullptr));
    EXPECT_EQ(r.saved()["overlay"]["stealth"], false);

    EXPECT_EQ(r.call("set_overlay_opacity", {{"opacity", 40}}), ordered_json(nullptr));
    // The log line is what shows here that the opacity command ran.
    EXPECT_EQ(capture.find("overlay opacity").size(), 1u);
    EXPECT_EQ(r.call("set_overlay_opacity", {{"opacity", -1}}).error(),
              "invalid args `opacity` for command `set_overlay_opacity`: invalid value: integer `-1`, expected u32");
}

TEST(ClickThrough, RegionsByCallingWindowAndUnlockedMode) {
    OverlayRun r;
    // A rectangle may be an object with named fields or a list of four numbers in the order x, y,
    // w, h.
    const json rects = json::array({{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, json::array({5, 6, 7, 8})});
    ASSERT_TRUE(r.call("overlay_set_regions", {{"rects", rects}}, "overlay"));
    ASSERT_TRUE(r.call("overlay_set_regions", {{"rects", rects}}, "prompter"));
    // Each window has its own list, so an empty one from the prompter clears the prompter's and
    // leaves the overlay's two rectangles.
    ASSERT_TRUE(r.call("overlay_set_regions", {{"rects", json::array()}}, "prompter"));
    EXPECT_TRUE(overlay::regions().get("prompter").empty());
    EXPECT_EQ(overlay::regions().get("overlay"), (std::vector<overlay::Rect>{{1, 2, 3, 4}, {5, 6, 7, 8}}));

    // One incomplete rectangle refuses the whole call, and nothing of it is stored.
    auto missing_h = r.call("overlay_set_regions", {{"rects", json::array({{{"x", 1}, {"y", 2}, {"w", 3}}})}}, "overlay");
    ASSERT_FALSE(missing_h);
    EXPECT_EQ(missing_h.error(), "invalid args `rects` for command `overlay_set_regions`: missing field `h`");
    EXPECT_EQ(overlay::regions().get("overlay").size(), 2u) << "the previous list stays";

    // The switch is shared by the whole process; OverlayRun sets it to false at both ends, so the
    // first answer does not depend on earlier tests.
    EXPECT_EQ(r.call("overlay_interactive"), ordered_json(false));
    ASSERT_TRUE(r.call("set_overlay_interactive", {{"interactive", true}}));
    EXPECT_EQ(r.call("overlay_interactive"), ordered_json(true));
    EXPECT_EQ(r.shell().wait_events("overlay_interactive", 1).at(0).payload.dump(), R"({"interactive":true})");
}

}  // namespace
}  // namespace lorva::lib
