// Click-through on the headless shell: the regions' JSON, the hit test one
// poll at a time on a manual clock, the thread, and unlocked mode.
#include "lorva/overlay/click_through.hpp"

#include <gtest/gtest.h>


#include "fixture.hpp"
#include "lorva/overlay/layout.hpp"
#include "lorva/overlay/windows.hpp"
#include "lorva/test_support/threads.hpp"
#include "lorva/thread.hpp"

namespace lorva::overlay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::Position;
using testing::OverlayShell;

using ClickThrough = OverlayShell;

TEST_F(ClickThrough, RectsFromObjectsOrFourNumbers) {
    struct Case {
        json value;
        std::optional<Rect> rect;  // none: refused
    } cases[] = {
        {{{"x", 1}, {"y", 2.5}, {"w", 3}, {"h", 4}}, Rect{1, 2.5, 3, 4}},
        {{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"id", "close"}}, Rect{1, 2, 3, 4}},
        {json::array({1, 2, 3, -4}), Rect{1, 2, 3, -4}},
        {json::array({1, 2, 3}), std::nullopt},
        {json::array({1, 2, 3, 4, 5}), std::nullopt},
        {{{"x", 1}, {"y", 2}, {"w", 3}}, std::nullopt},
        {{{"x", 1}, {"y", "2"}, {"w", 3}, {"h", 4}}, std::nullopt},
        {json::array({1, 2, 3, nullptr}), std::nullopt},
        {"1,2,3,4", std::nullopt},
    };
    for (const auto& c : cases) {
        auto rect = rect_from_json(c.value);
        EXPECT_EQ(rect ? std::optional<Rect>(*rect) : std::nullopt, c.rect) << c.value.dump();
    }
    EXPECT_EQ(rect_from_json(json{{"x", 1}, {"y", 2}, {"w", 3}}).error(), "missing field `h`");
    // One bad rectangle refuses the whole list.
    EXPECT_FALSE(rects_from_json(json::array({json::array({1, 2, 3, 4}), json::array({1, 2})})));
    EXPECT_EQ(rects_from_json(json::array())->size(), 0u);
}

// The pointer at `local` page pixels of "overlay", whose corner is at
// (100, 100) on a display of `scale`.
struct Probe {
    std::string what;
    double scale;
    Position pointer;
    bool inside;
};

TEST_F(ClickThrough, PointerOverARegionAtItsEdgesAndScales) {
    set_regions(kOverlay, {Rect{10, 10, 100, 20}});
    ASSERT_TRUE(shell.set_position(kOverlay, {100, 100}));
    ASSERT_TRUE(shell.show_window(kOverlay));
    // Scale 10 puts a tenth of a page pixel on a whole screen pixel.
    const Probe probes[] = {
        {"top-left corner", 10, {100 + 100, 100 + 100}, true},
        {"right edge", 10, {100 + 1100, 100 + 100}, false},
        {"just inside the bottom-right corner", 10, {100 + 1099, 100 + 299}, true},
        {"bottom edge", 10, {100 + 500, 100 + 300}, false},
        {"200 right and 40 below at scale 2 is (100, 20)", 2, {100 + 200, 100 + 40}, true},
        {"the same at scale 1 is outside", 1, {100 + 200, 100 + 40}, false},
    };
    for (const auto& p : probes) {
        ASSERT_TRUE(shell.set_window_scale(kOverlay, p.scale));
        HitTest hit(shell, clock);
        shell.set_cursor({0, 0});
        hit.step();  // first sight
        clock->advance(kGrace);
        shell.set_cursor(p.pointer);
        hit.step();
        EXPECT_EQ(hit.states().at(std::string(kOverlay)).interactive, p.inside) << p.what;
        EXPECT_EQ(model(kOverlay).ignore_cursor_events, !p.inside) << p.what;
    }
}

TEST_F(ClickThrough, GraceFirstSightUnlockedAndHiddenWindows) {
    set_regions(kOverlay, {Rect{0, 0, 50, 50}});
    ASSERT_TRUE(shell.set_position(kOverlay, {0, 0}));
    ASSERT_TRUE(shell.set_ignore_cursor_events(kOverlay, true));
    ASSERT_TRUE(shell.set_ignore_cursor_events(kPrompter, true));
    ASSERT_TRUE(shell.show_window(kOverlay));
    shell.set_cursor({500, 500});
    HitTest hit(shell, clock);
    auto takes_clicks = [&] {
        hit.step();
        return !model(kOverlay).ignore_cursor_events;
    };

    EXPECT_TRUE(takes_clicks()) << "first sight takes clicks";
    clock->advance(349ms);
    EXPECT_TRUE(takes_clicks());
    clock->advance(1ms);
    EXPECT_FALSE(takes_clicks()) << "350 ms after first sight";

    shell.set_cursor({10, 10});
    EXPECT_TRUE(takes_clicks()) << "over the region";
    shell.set_cursor({500, 500});
    clock->advance(349ms);
    EXPECT_TRUE(takes_clicks()) << "349 ms after leaving";
    clock->advance(1ms);
    EXPECT_FALSE(takes_clicks()) << "350 ms after leaving";

    unlocked().store(true);
    EXPECT_TRUE(takes_clicks()) << "unlocked takes clicks everywhere";
    unlocked().store(false);
    EXPECT_FALSE(takes_clicks()) << "back to pass-through within one poll";

    // The hidden prompter is neither tracked nor touched.
    EXPECT_FALSE(hit.states().contains(std::string(kPrompter)));
    EXPECT_TRUE(model(kPrompter).ignore_cursor_events);

    // A failed switch is recorded as done and not retried.
    shell.set_cursor({10, 10});
    shell.fail_next("set_ignore_cursor_events", "refused");
    hit.step();
    EXPECT_TRUE(hit.states().at(std::string(kOverlay)).interactive);
    EXPECT_TRUE(model(kOverlay).ignore_cursor_events);
    hit.step();
    EXPECT_TRUE(model(kOverlay).ignore_cursor_events) << "not retried while the wanted state stays";

    // A failed pointer query counts as outside every region.
    clock->advance(kGrace);
    shell.fail_next("cursor_position", "no pointer");
    EXPECT_FALSE(takes_clicks());
}

TEST_F(ClickThrough, TheThreadPollsOnItsClockUnderItsName) {
    ASSERT_TRUE(shell.set_ignore_cursor_events(kOverlay, true));
    ASSERT_TRUE(shell.show_window(kOverlay));
    auto thread = spawn_hit_test(shell, clock);
    ASSERT_TRUE(thread.joinable());
    ASSERT_TRUE(clock->wait_until_asleep());
    EXPECT_TRUE(model(kOverlay).ignore_cursor_events) << "nothing before the first period";
    EXPECT_TRUE(test_support::has_thread_named(kHitTestThread)) << "a thread named " << system_thread_name(kHitTestThread);
    clock->advance(kPollPeriod);
    ASSERT_TRUE(clock->wait_until_asleep());
    EXPECT_FALSE(model(kOverlay).ignore_cursor_events) << "first sight after one period";
}

TEST_F(ClickThrough, TheThreadSleepsWhileNoOverlayIsShown) {
    ASSERT_TRUE(shell.set_ignore_cursor_events(kOverlay, true));
    auto thread = spawn_hit_test(shell, clock);
    ASSERT_TRUE(thread.joinable());
    ASSERT_TRUE(clock->wait_until_asleep());
    clock->advance(kPollPeriod);
    ASSERT_TRUE(overlay_shown().wait_until_waiting()) << "both hidden: it waits for a show, not for the clock";

    // A minute of poll periods asks the shell nothing: the failure planted
    // for the next visibility query is still there afterwards.
    shell.fail_next("is_visible", "asked");
    for (int i = 0; i < 60'000 / static_cast<int>(kPollPeriod.count()); ++i) clock->advance(kPollPeriod);
    ASSERT_TRUE(overlay_shown().wait_until_waiting());
    EXPECT_EQ(shell.is_visible(kOverlay).error(), "asked") << "the thread asked while no overlay was shown";

    // A show wakes it: first sight after one period, as at start.
    show_window(shell, kOverlay, true);
    ASSERT_TRUE(clock->wait_until_asleep());
    EXPECT_TRUE(model(kOverlay).ignore_cursor_events) << "nothing before the period";
    clock->advance(kPollPeriod);
    ASSERT_TRUE(clock->wait_until_asleep());
    EXPECT_FALSE(model(kOverlay).ignore_cursor_events) << "first sight after one period";

    // Hidden again, it goes back to sleep after one poll.
    show_window(shell, kOverlay, false);
    clock->advance(kPollPeriod);
    EXPECT_TRUE(overlay_shown().wait_until_waiting());
}

TEST_F(ClickThrough, SetInteractiveWithBothWindowsHidden) {
    ASSERT_TRUE(shell.set_resizable(kOverlay, false));
    ASSERT_TRUE(shell.set_resizable(kPrompter, false));
    ASSERT_TRUE(set_interactive(shell, true));
    EXPECT_TRUE(unlocked().load());
    for (auto label : {kOverlay, kPrompter}) {
        EXPECT_TRUE(model(label).resizable) << label;
        EXPECT_FALSE(model(label).focused) << label;
    }
    auto events = shell.wait_events("overlay_interactive", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.dump(), R"({"interactive":true})");

    // Shown, it takes the focus; a failed resizable ends it before the event.
    ASSERT_TRUE(shell.show_window(kPrompter));
    ASSERT_TRUE(set_interactive(shell, true));
    EXPECT_TRUE(model(kPrompter).focused);
    shell.clear_events();
    shell.fail_next("set_resizable", "refused");
    EXPECT_EQ(set_interactive(shell, false).error(), "refused");
    EXPECT_FALSE(unlocked().load()) << "stored before the windows";
    shell.flush();
    EXPECT_TRUE(shell.events_named("overlay_interactive").empty());
}

}  // namespace
}  // namespace lorva::overlay
