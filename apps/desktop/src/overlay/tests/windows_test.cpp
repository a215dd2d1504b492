// The overlay windows on the headless shell: start-up preparation,
// placement, toggling, stealth and the appearance event.
#include "lorva/overlay/windows.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "lorva/overlay/layout.hpp"

namespace lorva::overlay {
namespace {

using shell::Monitor;
using shell::Position;
using shell::Size;
using testing::OverlayShell;

using OverlayWindows = OverlayShell;

TEST_F(OverlayWindows, ConfigurePreparesBothWindowsAndStartsTheDemo) {
    unlocked().store(true);
    auto done = configure(shell, {.demo = true, .clock = clock});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->joinable()) << "the hit-test thread runs";
    EXPECT_FALSE(unlocked().load());
    for (auto label : {kOverlay, kPrompter}) {
        auto w = model(label);
        EXPECT_TRUE(w.ignore_cursor_events) << label;
        EXPECT_TRUE(w.always_on_top) << label;
        EXPECT_TRUE(w.visible_on_all_workspaces) << label;
    }
    EXPECT_EQ(model(kOverlay).scripts, std::vector<std::string>{std::string(kDemoScript)});
    EXPECT_TRUE(model(kOverlay).visible);
    EXPECT_FALSE(model(kPrompter).visible);
    EXPECT_TRUE(model(kPrompter).scripts.empty());
}

TEST_F(OverlayWindows, ConfigureFailsOnlyOnPassThroughOnTopOrTheDemo) {
    struct Case {
        std::string op;
        bool demo;
        bool fails;
    } cases[] = {
        {"set_ignore_cursor_events", false, true},
        {"set_always_on_top", false, true},
        {"set_visible_on_all_workspaces", false, false},  // a warning only
        {"set_content_protection", false, false},          // a warning only
        {"eval_script", true, true},
        {"show_window", true, true},
        {"eval_script", false, false},                     // no demo, no script
    };
    for (const auto& c : cases) {
        shell::HeadlessShell fresh(testing::context_without(), std::nullopt);
        fresh.fail_next(c.op, "refused by the test");
        auto done = configure(fresh, {.demo = c.demo, .clock = clock});
        EXPECT_EQ(!done, c.fails) << c.op;
        if (!done) {
            EXPECT_EQ(done.error(), "refused by the test") << c.op;
        }
    }
}

TEST_F(OverlayWindows, PlacementFromSavedBoundsOrTheMonitorOfMain) {
    // The primary display and, right of it, a 2880 × 1800 one at scale 2 on
    // which "main" sits.
    shell.set_monitors({Monitor{{0, 0}, {1920, 1080}, 1.0}, Monitor{{1920, 0}, {2880, 1800}, 2.0}});
    ASSERT_TRUE(shell.set_position("main", {2400, 300}));

    const settings::Bounds on_screen{100, 200, 640, 230};
    ASSERT_TRUE(place(shell, kOverlay, on_screen));
    EXPECT_EQ(model(kOverlay).position, (Position{100, 200}));
    EXPECT_EQ(model(kOverlay).size, (Size{640, 230}));

    // A display that was unplugged: the default layout under main's centre.
    ASSERT_TRUE(place(shell, kOverlay, settings::Bounds{9000, 200, 640, 230}));
    EXPECT_EQ(model(kOverlay).position, (Position{1920 + 777, 1148}));
    EXPECT_EQ(model(kOverlay).size, (Size{1324, 460}));

    settings::Settings saved;
    saved.overlay.prompter_bounds = settings::Bounds{50, 60, 380, 320};
    place_overlays(shell, saved, /*reset=*/true);
    EXPECT_EQ(model(kPrompter).position, (Position{1920 + 2072, 324})) << "reset ignores saved bounds";
    place_overlays(shell, saved, /*reset=*/false);
    EXPECT_EQ(model(kPrompter).position, (Position{50, 60}));

    // A failed size operation leaves the position alone; the error is the shell's.
    shell.fail_next("set_size", "no size");
    EXPECT_EQ(place(shell, kPrompter, std::nullopt).error(), "no size");
    EXPECT_EQ(model(kPrompter).position, (Position{50, 60}));
}

TEST_F(OverlayWindows, WithoutMainOrAnyMonitorTheWindowStaysWhereItIs) {
    shell::HeadlessShell no_main(testing::context_without("main"), std::nullopt);
    no_main.set_monitors({});
    const auto before = no_main.window(kOverlay);
    ASSERT_TRUE(before);
    ASSERT_TRUE(place(no_main, kOverlay, std::nullopt));
    EXPECT_EQ(no_main.window(kOverlay)->position, before->position);
    EXPECT_EQ(no_main.window(kOverlay)->size, before->size);
    // Without main the window's own monitor decides.
    no_main.set_monitors({Monitor{{0, 0}, {1024, 768}, 1.0}});
    ASSERT_TRUE(place(no_main, kOverlay, std::nullopt));
    EXPECT_EQ(no_main.window(kOverlay)->position, (Position{272, 442}));
    // A window that does not exist is no error.
    shell::HeadlessShell no_prompter(testing::context_without("prompter"), std::nullopt);
    EXPECT_TRUE(place(no_prompter, kPrompter, std::nullopt));
}

TEST_F(OverlayWindows, ToggleHidesWhatIsShownElseRevealsThroughTheSwitches) {
    struct Case {
        bool overlay, prompter;
        bool revealed;
    } cases[] = {
        {true, true, false},
        {false, true, false},
        {true, false, false},
        {false, false, true},
    };
    for (const auto& c : cases) {
        show_window(shell, kOverlay, c.overlay);
        show_window(shell, kPrompter, c.prompter);
        shell.clear_events();
        int asked = 0;
        toggle(shell, [&] { ++asked; });
        shell.flush();
        EXPECT_EQ(asked, c.revealed ? 1 : 0);
        EXPECT_EQ(shell.events_named("overlay_reveal").size(), c.revealed ? 1u : 0u);
        EXPECT_FALSE(model(kOverlay).visible);
        EXPECT_FALSE(model(kPrompter).visible);
    }
}

TEST_F(OverlayWindows, StealthOffSucceedsOnFailsAndNoWindowsIsAnError) {
    EXPECT_TRUE(set_stealth(shell, false));
    EXPECT_EQ(set_stealth(shell, true).error(), "stealth: not supported on this desktop");
    auto context = testing::context_without("overlay");
    std::erase_if(context.windows, [](const shell::WindowDescription& w) { return w.label == "prompter"; });
    shell::HeadlessShell none(context, std::nullopt);
    EXPECT_EQ(set_stealth(none, false).error(), "no overlay window");
}

TEST_F(OverlayWindows, BoundsAndTheAppearanceEvent) {
    ASSERT_TRUE(shell.set_position(kPrompter, {-5, 7}));
    ASSERT_TRUE(shell.set_size(kPrompter, {380, 320}));
    EXPECT_EQ(bounds(shell, kPrompter), (settings::Bounds{-5, 7, 380, 320}));
    shell.fail_next("outer_size", "gone");
    EXPECT_EQ(bounds(shell, kPrompter), std::nullopt);

    settings::Settings s;
    s.overlay.opacity = 40;
    s.features.translation = false;
    apply_overlay(shell, s);
    auto events = shell.wait_events("features", 1);
    auto all = shell.events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].event, "overlay_settings");
    EXPECT_EQ(all[0].payload.dump(),
              R"({"mode":"stacked","opacity":40,"fontSize":15,"autoHideSec":8,"theme":"dark","stealth":false})");
    EXPECT_EQ(all[1].payload.dump(),
              R"({"transcript":true,"translation":false,"prompter":true,"prompterAuto":true,"recording":true})");
}

}  // namespace
}  // namespace lorva::overlay
