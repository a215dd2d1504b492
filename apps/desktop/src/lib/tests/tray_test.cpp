// The tray menu and the global shortcuts with the real set-up on the
// headless shell; a session runs against a closed service port.
#include "lorva/lib/tray.hpp"

#include <gtest/gtest.h>

#include "lorva/lib/features.hpp"
#include "lorva/overlay/click_through.hpp"
#include "lorva/settings/store.hpp"
#include "overlay_run.hpp"

namespace lorva::lib {
namespace {

using shell::MenuEntry;
using shell::MenuKind;
using testing::entry;
using testing::OverlayRun;

// Drives the tray menu and the global shortcuts by clicking and pressing on the headless shell,
// then reads the outcome back from the tray, the windows, the settings and the emitted events. The
// first test also compares tray_menu directly with a full list of entries. Some effects arrive
// after the click or press returns, so the tests call flush or wait_events before they look. The
// later tests start a session, because pause and suggestion do nothing without one.
TEST(TrayAndShortcuts, ThirteenEntriesFromTheSavedSwitches) {
    settings::Features f;
    // Turning the prompter off disables "Suggest automatically" but leaves it checked: the entry
    // shows the saved choice even while it cannot be used. In the expected rows the last two
    // values are enabled and checked.
    f.prompter = false;
    f.recording = false;
    const auto menu = tray_menu(f);
    const std::vector<MenuEntry> expected = {
        {MenuKind::Item, "show", "Open Lorva", true, false},
        {MenuKind::Separator, "", "", true, false},
        {MenuKind::Check, "f_transcript", "Live transcript", true, true},
        {MenuKind::Check, "f_translation", "Translation", true, true},
        {MenuKind::Check, "f_prompter", "Prompter (what to say)", true, false},
        {MenuKind::Check, "f_prompterAuto", "    Suggest automatically", false, true},
        {MenuKind::Check, "f_recording", "Record to history", true, false},
        {MenuKind::Separator, "", "", true, false},
        {MenuKind::Item, "overlay", "Show / hide overlay  Alt+Super+S", true, false},
        {MenuKind::Item, "overlay_reset", "Reset window positions  Alt+Super+L", true, false},
        {MenuKind::Item, "overlay_move", "Scroll back in the overlay  Alt+Super+O", true, false},
        {MenuKind::Separator, "", "", true, false},
        {MenuKind::Item, "quit", "Quit Lorva", true, false},
    };
    EXPECT_EQ(menu, expected);

    OverlayRun r;
    auto tray = r.shell().tray("main");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->description.tooltip, "Lorva");
    EXPECT_TRUE(tray->description.menu_on_left_click);
    EXPECT_EQ(tray->description.menu, tray_menu(settings::Features{}));
    EXPECT_FALSE(tray->title);
    // Compares whole lists, so the order of registration counts as well as the set of shortcuts.
    EXPECT_EQ(r.shell().shortcuts(), std::vector<std::string>(kShortcuts.begin(), kShortcuts.end()));
}

TEST(TrayAndShortcuts, ChecksFollowAToggleAndTheOverlayItems) {
    OverlayRun r;
    // One click flips the switch once: the mark the menu set stays.
    ASSERT_TRUE(r.shell().click_menu("f_prompter"));
    r.shell().flush();
    EXPECT_FALSE(r.state().settings.get().features.prompter);
    // A copy of the tray as it is now. The checks after the second click must ask the shell again,
    // or they would read the old menu.
    auto tray = *r.shell().tray("main");
    EXPECT_FALSE(entry(tray, "f_prompter").checked);
    EXPECT_FALSE(entry(tray, "f_prompterAuto").enabled);
    ASSERT_TRUE(r.shell().click_menu("f_prompter"));
    r.shell().flush();
    EXPECT_TRUE(entry(*r.shell().tray("main"), "f_prompter").checked);
    EXPECT_TRUE(entry(*r.shell().tray("main"), "f_prompterAuto").enabled);
    // The switch has to reach the saved settings, not only the mark in the menu.
    EXPECT_TRUE(r.saved()["features"]["prompter"]);

    // Scroll-back mode on and off from the menu and the shortcut alike.
    ASSERT_TRUE(r.shell().click_menu("overlay_move"));
    EXPECT_TRUE(overlay::unlocked().load());
    ASSERT_TRUE(r.shell().press("<Alt><Super>o", true));
    EXPECT_FALSE(overlay::unlocked().load());
    ASSERT_TRUE(r.shell().press("<Alt><Super>o", false));
    EXPECT_FALSE(overlay::unlocked().load()) << "a release does nothing";

    // The overlay item and Alt+Super+S hide what is shown.
    ASSERT_TRUE(r.shell().show_window("overlay"));
    ASSERT_TRUE(r.shell().press("<Alt><Super>s", true));
    EXPECT_FALSE(r.window("overlay").visible);
    // Drops earlier events, so the overlay_reveal awaited below can only come from the menu click.
    r.shell().clear_events();
    ASSERT_TRUE(r.shell().click_menu("overlay"));
    EXPECT_EQ(r.shell().wait_events("overlay_reveal", 1).size(), 1u);
    EXPECT_FALSE(r.window("overlay").visible) << "nothing to show outside a session";

    // Reset from the menu and the shortcut.
    ASSERT_TRUE(r.shell().set_position("prompter", {1, 2}));
    ASSERT_TRUE(r.shell().click_menu("overlay_reset"));
    EXPECT_EQ(r.window("prompter").position, (shell::Position{1516, 194}));
    // Moved away again, since the menu reset has already put the window in place and the shortcut
    // check would pass even if the shortcut did nothing.
    ASSERT_TRUE(r.shell().set_position("prompter", {1, 2}));
    ASSERT_TRUE(r.shell().press("<Alt><Super>l", true));
    EXPECT_EQ(r.window("prompter").position, (shell::Position{1516, 194}));
}

TEST(TrayAndShortcuts, PauseAndSuggestionOnlyActInASession) {
    OverlayRun r;
    // Start-up may have emitted events; without clearing them an empty "state" list would not
    // speak for the two presses.
    r.shell().clear_events();
    ASSERT_TRUE(r.shell().press("<Alt><Super>p", true));
    ASSERT_TRUE(r.shell().press("<Alt><Super>space", true));
    // Lets queued work finish first, so that an event arriving late would still be caught by the
    // checks for nothing.
    r.shell().flush();
    EXPECT_TRUE(r.shell().events_named("state").empty());
    EXPECT_FALSE(r.state().paused.get());
    EXPECT_FALSE(r.window("prompter").visible);

    r.start_session();
    const std::pair<const char*, const char*> steps[] = {{"paused", "\u2016 Lorva"}, {"listening", "\u25CF Lorva"}};
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(r.shell().press("<Alt><Super>p", true));
        // Events add up over the loop: the first press makes one and the second makes two, so
        // states[i] is the newest.
        auto states = r.shell().wait_events("state", i + 1);
        ASSERT_EQ(states.size(), i + 1);
        EXPECT_EQ(states[i].payload["state"], steps[i].first);
        EXPECT_EQ(r.state().paused.get(), i == 0);
        // The title is read only after a flush, because the state event alone does not show that
        // the tray has been updated.
        r.shell().flush();
        EXPECT_EQ(r.shell().tray("main")->title, steps[i].second);
    }
    ASSERT_TRUE(r.shell().press("<Alt><Super>space", true));
    EXPECT_TRUE(r.window("prompter").visible);
}

TEST(TrayAndShortcuts, QuitFinishesAndExitsWithZero) {
    OverlayRun r;
    r.start_session();
    ASSERT_TRUE(r.shell().click_menu("quit"));
    EXPECT_EQ(r.shell().wait_exit(), 0);
    // Quitting during a session must also stop the engine, which is checked once the exit code is
    // there.
    EXPECT_FALSE(r.state().engine->is_running());
}

}  // namespace
}  // namespace lorva::lib
