// The desktop shell's windows, input, tray, shortcuts and restart under the
// test display (Xvfb with openbox).
#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "harness.hpp"
#include "lorva/private_dirs.hpp"
#include "lorva/shell/restart.hpp"

namespace lorva::shell {
namespace {

using namespace testing;
using nlohmann::json;
using nlohmann::ordered_json;


// The X window of this process's visible top-level titled exactly `title`.
std::string window_id(const std::string& title) {
    // The --sync flag makes xdotool block until a match is mapped, so a caller may ask right after
    // show_window; timeout ends the wait after 20 seconds. The anchors keep "Lorva" from matching
    // "Lorva overlay". The title goes into the pattern unescaped, so it must be plain words.
    auto [rc, out] = run_tool("timeout 20 xdotool search --all --sync --onlyvisible --pid " + std::to_string(::getpid()) +
                              " --name '^" + title + "$'");
    // No window in time gives an empty id, which callers assert against before they pass it to
    // another tool.
    if (rc != 0) return {};
    // With several matches the first line wins; when there is no newline, find gives npos and
    // substr keeps the whole text.
    return out.substr(0, out.find('\n'));
}

// xwininfo's "Absolute upper-left X/Y", "Width" and "Height" of a window.
std::map<std::string, int> geometry(const std::string& id) {
    auto [rc, out] = run_tool("xwininfo -id " + id);
    std::map<std::string, int> g;
    // The sign is optional because a window partly off the left or top edge has negative
    // coordinates.
    static const std::regex line(R"(^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+))");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // The label itself becomes the key: "  Width: 960" stores g["Width"] = 960.
        if (std::regex_search(l, m, line)) g[m[1]] = std::stoi(m[2]);
    }
    // When xwininfo fails the map stays empty, and a caller's operator[] then reads 0, so a size
    // check fails with a plain number instead of throwing.
    return g;
}

TEST(GtkShell, WindowsFollowTheContext) {
    Harness h(script(R"js(report("loaded", true);)js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        // A failed ASSERT leaves just this lambda. The harness's driver thread then goes on to
        // shell.exit(0), so the loop ends and the test reports the failure instead of hanging.
        ASSERT_TRUE(h.wait("loaded"));
        EXPECT_EQ(h.shell().is_visible("main"), true);
        EXPECT_EQ(h.shell().is_visible("overlay"), false);
        EXPECT_EQ(h.shell().is_visible("prompter"), false);
        // A hidden window is a result holding false, as for the overlay above; an unknown label is
        // an error, and that is what a false result means here.
        EXPECT_FALSE(h.shell().is_visible("settings"));
        EXPECT_EQ(h.shell().is_visible("settings").error(), "no window settings");

        const auto main = window_id("Lorva");
        ASSERT_FALSE(main.empty());
        auto g = geometry(main);
        // The size is that of the client window, without the frame openbox draws around it.
        EXPECT_EQ(g["Width"], 960);
        EXPECT_EQ(g["Height"], 640);
        auto [hints_rc, hints] = run_tool("xprop -id " + main + " WM_NORMAL_HINTS");
        EXPECT_NE(hints.find("minimum size: 720 by 480"), std::string::npos) << hints;

        // The overlay starts hidden and window_id searches visible windows, so it has to be shown
        // before its id can be found.
        ASSERT_TRUE(h.shell().show_window("overlay"));
        const auto overlay = window_id("Lorva overlay");
        ASSERT_FALSE(overlay.empty());
        // The window manager handles the state after the window is mapped, so finding the window
        // does not yet mean the property is complete.
        std::this_thread::sleep_for(300ms);
        auto [state_rc, state] = run_tool("xprop -id " + overlay + " _NET_WM_STATE");
        EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
        EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
        // Shown without taking the focus from the main window.
        auto [active_rc, active] = run_tool("xdotool getactivewindow");
        // Both ids come from xdotool in decimal; stoul drops the trailing newline, which a text
        // comparison would trip over.
        EXPECT_EQ(std::stoul(active), std::stoul(main)) << active;
        auto o = geometry(overlay);
        EXPECT_EQ(o["Width"], 640);
        EXPECT_EQ(o["Height"], 230);
        // In the Motif hints the first field, 0x2, says that the decorations field is valid; the
        // third, 0x0, is that field and asks for none.
        auto [frame_rc, frame] = run_tool("xprop -id " + overlay + " _MOTIF_WM_HINTS");
        EXPECT_NE(frame.find("0x2, 0x0, 0x0"), std::string::npos) << "no decorations: " << frame;

        ASSERT_TRUE(h.shell().set_visible_on_all_workspaces("overlay", true));
        std::this_thread::sleep_for(300ms);
        auto [desk_rc, desktop] = run_tool("xprop -id " + overlay + " _NET_WM_DESKTOP");
        // 4294967295 is 0xFFFFFFFF, the desktop number by which the window manager standard means
        // every desktop.
        EXPECT_NE(desktop.find("4294967295"), std::string::npos) << desktop;

        // Turning protection off succeeds even where it cannot be had; turning it on must be an
        // error, so that the caller does not believe the window is hidden from capture.
        EXPECT_TRUE(h.shell().set_content_protection("overlay", false));
        EXPECT_EQ(h.shell().set_content_protection("overlay", true).error(), "stealth: not supported on this desktop");
        ASSERT_TRUE(h.shell().hide_window("overlay"));
        EXPECT_EQ(h.shell().is_visible("overlay"), false);
        EXPECT_EQ(h.shell().scale_factor("main"), 1.0);
        // The scale of 1.0, the single monitor and its 1280 by 800 size describe the test display,
        // so these checks change with its setup.
        auto monitors = h.shell().monitors();
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->size(), 1u);
        EXPECT_EQ((*monitors)[0].size, (Size{1280, 800}));
        auto primary = h.shell().primary_monitor();
        ASSERT_TRUE(primary && *primary);
        EXPECT_EQ(**primary, (*monitors)[0]);
        // Two layers again: a point outside the screen is a successful query with an empty answer.
        // Hence the outer result is asserted and the inner one expected to be empty.
        auto outside = h.shell().monitor_from_point(5000, 5000);
        ASSERT_TRUE(outside);
        EXPECT_FALSE(*outside);
    });
    ASSERT_TRUE(code) << code.error();
}

// The shown top-levels of this process titled exactly `title`, in no order.
std::vector<std::string> windows_titled(const std::string& title) {
    // Without --sync the search returns at once, which lets callers poll both for a window that
    // appears and for one that goes away.
    auto [rc, out] = run_tool("xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) + " --name '^" +
                              title + "$'");
    std::vector<std::string> ids;
    // A failed search, which is also how xdotool reports no match, reads as an empty list.
    std::istringstream in(rc == 0 ? out : std::string());
    for (std::string id; std::getline(in, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

TEST(GtkShell, PageConfirmIsTheApplicationsOwnDialog) {
    Harness h(script(R"js(
      host.listen("ask", (text) => report("answer", confirm(JSON.parse(text))));
      report("ready", true);
    )js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("ready"));
        // The id is taken before the first question, while just one window has this title. From
        // then on another "Lorva" window must be the dialog.
        const auto main = window_id("Lorva");
        ASSERT_FALSE(main.empty());
        // The dialog's button by its mnemonic, and what the page hears;
        // Enter takes the default, Cancel.
        const std::pair<std::string, bool> answers[] = {{"alt+c", false}, {"alt+o", true}, {"Return", false}};
        // Reports pile up over the whole run, so the answer to the second question is the second
        // "answer" report; waiting for the first again would return the old one.
        std::size_t nth = 0;
        for (const auto& [key, answer] : answers) {
            ++nth;
            // confirm() holds the page's script until the dialog is answered, so the dialog has to
            // be worked from this thread through the display.
            ASSERT_TRUE(h.shell().emit_to("main", "ask", ordered_json("Delete this meeting?")));
            // Titled as the application, beside its main window.
            std::string dialog;
            // Up to 200 rounds of 50 ms, about ten seconds of waiting for the dialog to be mapped.
            for (int i = 0; i < 200 && dialog.empty(); ++i) {
                for (const auto& id : windows_titled("Lorva"))
                    if (id != main) dialog = id;
                if (dialog.empty()) std::this_thread::sleep_for(50ms);
            }
            ASSERT_FALSE(dialog.empty()) << "no window titled Lorva besides the main one";
            auto [type_rc, type] =
                run_tool("xprop -id " + dialog + " _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR _NET_WM_STATE");
            EXPECT_NE(type.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << type;
            // xprop prints the parent window in hexadecimal while xdotool gave it in decimal:
            // 6291459 has to be looked for as 0x600003.
            std::ostringstream main_hex;
            main_hex << "0x" << std::hex << std::stoul(main);
            EXPECT_NE(type.find("window id # " + main_hex.str()), std::string::npos)
                << "modal to the main window: " << type;
            EXPECT_NE(type.find("_NET_WM_STATE_MODAL"), std::string::npos) << type;
            // A busy machine may map the dialog before it takes keys.
            std::optional<Report> heard;
            // A key sent too early is lost, so it is sent again after longer pauses of 300, 600
            // and 900 ms, each followed by up to 5 seconds of listening. An answer stops the loop,
            // so no stray key follows it.
            for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
                std::this_thread::sleep_for(300ms * (attempt + 1));
                auto [pressed, out] = run_tool("timeout 10 xdotool windowactivate --sync " + dialog + " key " + key);
                EXPECT_EQ(pressed, 0) << out;
                heard = h.wait("answer", "main", 5s, nth);
            }
            ASSERT_TRUE(heard) << key;
            EXPECT_EQ(heard->value, json(answer)) << key;
            bool gone = false;
            // The next round takes a "Lorva" window other than the main one for its dialog, so
            // this one must be gone first or it would be found again.
            for (int i = 0; i < 200 && !gone; ++i) {
                const auto shown = windows_titled("Lorva");
                gone = std::ranges::find(shown, dialog) == shown.end();
                if (!gone) std::this_thread::sleep_for(50ms);
            }
            EXPECT_TRUE(gone) << "the dialog closes with its answer";
        }
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(GtkShell, ClickOnAClickThroughOverlayReachesTheWindowBelow) {
    Harness h(script(R"js(
      window.addEventListener("mousedown", (e) => report("down", { x: e.clientX, y: e.clientY }));
      report("loaded", true);
    )js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("loaded"));
        // The overlay is still hidden, but its page must have its mouse listener in place: the
        // last click of the test is expected there.
        ASSERT_TRUE(h.wait("loaded", "overlay"));
        const auto main = window_id("Lorva");
        ASSERT_FALSE(main.empty());
        auto m = geometry(main);
        ASSERT_TRUE(h.shell().set_ignore_cursor_events("overlay", true));
        // The overlay goes 100 pixels right of and below the main window's client corner, so that
        // it covers part of that window.
        ASSERT_TRUE(h.shell().set_position("overlay", Position{m["Absolute upper-left X"] + 100,
                                                              m["Absolute upper-left Y"] + 100}));
        ASSERT_TRUE(h.shell().show_window("overlay"));
        ASSERT_FALSE(window_id("Lorva overlay").empty());
        // Being mapped is not enough for the click: the placement and the input shape need time to
        // take effect as well.
        std::this_thread::sleep_for(700ms);
        auto o = geometry(window_id("Lorva overlay"));
        ASSERT_GE(o["Absolute upper-left X"], m["Absolute upper-left X"]);
        // The click is aimed from where the overlay really stands. With the main window at 200,100
        // the overlay is at 300,200 and the click lands at 360,260.
        const std::string click = "xdotool mousemove " + std::to_string(o["Absolute upper-left X"] + 60) + " " +
                                  std::to_string(o["Absolute upper-left Y"] + 60) + " click 1";

        ASSERT_EQ(run_tool(click).first, 0);
        auto down = h.wait("down");
        ASSERT_TRUE(down) << "the click did not reach the window below";
        // 100 for the overlay's offset plus 60 inside it: the main page sees the click at its own
        // x of 160.
        EXPECT_EQ(down->value["x"], 160);

        // Again after hide and show: the shape is applied on every map.
        ASSERT_TRUE(h.shell().hide_window("overlay"));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(h.shell().show_window("overlay"));
        ASSERT_FALSE(window_id("Lorva overlay").empty());
        std::this_thread::sleep_for(700ms);
        ASSERT_EQ(run_tool(click).first, 0);
        // The first click's report is still in the list, so the second one is asked for by number.
        EXPECT_TRUE(h.wait("down", "main", 10s, 2)) << "the click after hide and show did not pass";
        // Both clicks have already been waited for on the main page, so a short look is enough to
        // see that the overlay heard neither.
        EXPECT_FALSE(h.wait("down", "overlay", 10ms));

        // Control: with pass-through off the overlay takes the click.
        ASSERT_TRUE(h.shell().set_ignore_cursor_events("overlay", false));
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(run_tool(click).first, 0);
        EXPECT_TRUE(h.wait("down", "overlay"));
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(GtkShell, PressingADragRegionMovesTheWindowAndThePageHearsOfIt) {
    Harness h(script(R"js(
      host.listen("lorva://moved", (payload) => report("moved", JSON.parse(payload)));
      host.onMoved(() => report("onMoved", true));
      report("loaded", true);
    )js"));
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("loaded"));
        const auto main = window_id("Lorva");
        ASSERT_FALSE(main.empty());
        // The window manager may still be placing the window; a baseline read too early would add
        // that move to the drag's distance.
        std::this_thread::sleep_for(300ms);
        auto before = geometry(main);
        // 50,20 inside the client area falls on the harness page's drag region, which is 40 pixels
        // high and sits at the top.
        const int x = before["Absolute upper-left X"] + 50, y = before["Absolute upper-left Y"] + 20;
        // One xdotool call keeps the button down over the whole path. The pauses let the drag
        // begin before the pointer moves, and the halfway stop at 60,30 gives the window manager
        // motion to follow before the end at 120,60.
        auto [rc, out] = run_tool("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                  " mousedown 1 sleep 0.3 mousemove " + std::to_string(x + 60) + " " +
                                  std::to_string(y + 30) + " sleep 0.2 mousemove " + std::to_string(x + 120) + " " +
                                  std::to_string(y + 60) + " sleep 0.3 mouseup 1");
        ASSERT_EQ(rc, 0) << out;
        std::this_thread::sleep_for(500ms);
        auto after = geometry(main);
        EXPECT_EQ(after["Absolute upper-left X"] - before["Absolute upper-left X"], 120);
        EXPECT_EQ(after["Absolute upper-left Y"] - before["Absolute upper-left Y"], 60);
        // The distance above is measured on the client window, but the page is compared with
        // outer_position, since the two need not share an origin.
        auto position = h.shell().outer_position("main");
        ASSERT_TRUE(position);
        bool heard = false;
        // A drag can report places along its way, so the final position is searched for among the
        // "moved" reports rather than expected in the first.
        for (const auto& r : h.reports())
            if (r.kind == "moved" && r.value == json({{"x", position->x}, {"y", position->y}})) heard = true;
        EXPECT_TRUE(heard) << "the page heard of the move to " << position->x << "," << position->y;
        EXPECT_TRUE(h.wait("onMoved")) << "the bridge's move notice";
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(GtkShell, ShortcutFiresWithCapsLockOnAndBindsAllOrNothing) {
    Harness h(script(R"js(report("loaded", true);)js"));
    ASSERT_TRUE(h);
    // The handler fills the list while the loop runs and this driver thread reads it, so both take
    // the lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> pressed;
    std::atomic<bool> on_main{true};
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("loaded"));
        auto handler = [&](const std::string& accelerator, bool down) {
            if (!h.shell().on_main_thread()) on_main = false;
            std::lock_guard lock(mutex);
            pressed.emplace_back(accelerator, down);
        };
        // The second accelerator has modifiers and no key, so the whole list is refused. That the
        // first was let go again shows in the next call, which binds <Alt><Super>l without
        // trouble.
        auto refused = h.shell().register_shortcuts({"<Alt><Super>l", "<Alt><Super>"}, handler);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "cannot bind <Alt><Super>");
        ASSERT_TRUE(h.shell().register_shortcuts({"<Alt><Super>s", "<Alt><Super>l"}, handler));
        EXPECT_EQ(h.shell().register_shortcuts({"<Alt><Super>s"}, handler).error(),
                  "cannot bind <Alt><Super>s: already bound");

        // X counts Caps Lock as a modifier, and a key grab for Alt and Super alone does not match
        // while it is on. It is pressed again afterwards to leave the display as it was.
        ASSERT_EQ(run_tool("xdotool key Caps_Lock").first, 0);
        ASSERT_EQ(run_tool("xdotool key alt+super+s").first, 0);
        ASSERT_EQ(run_tool("xdotool key Caps_Lock").first, 0);
        // super+s and alt+s each lack one modifier and must not fire; alt+super+l must. The list
        // therefore holds two presses, and letting a key go adds no entry.
        ASSERT_EQ(run_tool("xdotool key super+s alt+s alt+super+l").first, 0);
        std::this_thread::sleep_for(500ms);
        std::lock_guard lock(mutex);
        EXPECT_EQ(pressed, (std::vector<std::pair<std::string, bool>>{{"<Alt><Super>s", true}, {"<Alt><Super>l", true}}));
        EXPECT_TRUE(on_main);
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(GtkShell, TrayMarksSetFromCodeRunNoMenuHandler) {
    Harness h(script(R"js(report("loaded", true);)js"));
    ASSERT_TRUE(h);
    std::atomic<int> clicks{0};
    auto code = h.run([&] {
        ASSERT_TRUE(h.wait("loaded"));
        TrayDescription tray{.id = "main",
                             .tooltip = "Lorva",
                             .menu = {{MenuKind::Item, "show", "Show", true, false},
                                      {MenuKind::Separator, "", "", true, false},
                                      {MenuKind::Check, "transcript", "Transcript", true, false}}};
        ASSERT_TRUE(h.shell().create_tray(tray, [&](const std::string&) { ++clicks; }));
        EXPECT_TRUE(h.shell().has_tray("main"));
        EXPECT_FALSE(h.shell().has_tray("other"));
        // A tray id can be taken once; a second tray under "main" is an error.
        EXPECT_FALSE(h.shell().create_tray(tray, [](const std::string&) {}));
        // GTK activates a check item when its mark is set from code too, so without a guard these
        // two calls would count as clicks.
        ASSERT_TRUE(h.shell().set_menu_checked("transcript", true));
        ASSERT_TRUE(h.shell().set_menu_checked("transcript", false));
        ASSERT_TRUE(h.shell().set_menu_enabled("show", false));
        EXPECT_EQ(h.shell().set_menu_checked("missing", true).error(), "no menu item missing");
        EXPECT_TRUE(h.shell().set_tray_title("main", "00:12"));
        EXPECT_EQ(h.shell().set_tray_title("other", "x").error(), "no tray other");
        h.shell().run_on_main([] {});
        EXPECT_EQ(clicks, 0);
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(GtkShell, QueriesFailOnceTheLoopHasEnded) {
    Harness h(script(R"js(report("loaded", true);)js"));
    ASSERT_TRUE(h);
    std::atomic<bool> ran_late{false};
    auto code = h.run([&] { ASSERT_TRUE(h.wait("loaded")); });
    ASSERT_TRUE(code) << code.error();
    // An ordinary exit(0) must not read as a wish to restart.
    EXPECT_FALSE(h.shell().restart_requested());
    // The test's own thread ran the loop, so the calls are made from another one. With no loop
    // left to answer, they have to fail at once; if they waited, the join below would never
    // return.
    auto worker = spawn_named("lorva-test-late", [&] {
        EXPECT_EQ(h.shell().is_visible("main").error(), "the shell has stopped");
        EXPECT_EQ(h.shell().outer_size("main").error(), "the shell has stopped");
        // Work handed over after the end is dropped, not kept or run on the calling thread.
        h.shell().post_main([&] { ran_late = true; });
        h.shell().run_on_main([&] { ran_late = true; });
    });
    worker.join();
    EXPECT_FALSE(ran_late);
}

TEST(GtkShell, LocalStorageSurvivesARestart) {
    // The first run stores a value and restarts the program in place; the
    // second finds it.
    const char* restarted = std::getenv("LORVA_TEST_RESTARTED");
    std::filesystem::path data;
    if (restarted) {
        data = restarted;
    } else {
        // mkdtemp writes the chosen name over the X's in place, so it needs a string of its own
        // that can be changed.
        std::string pattern = (std::filesystem::temp_directory_path() / "lorva-gtk-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        data = pattern;
    }
    GtkShellOptions options;
    // Both runs must use the same data folder, since the page's local storage is kept there; the
    // variable carries its path to the second run.
    options.data_dir = data / "data";
    Harness h(script(R"js(
      report("stored", localStorage.getItem("lorva.test"));
      localStorage.setItem("lorva.test", "kept across runs");
      report("set", true);
    )js"),
              options);
    ASSERT_TRUE(h);
    auto code = h.run([&] {
        auto stored = h.wait("stored");
        ASSERT_TRUE(stored);
        // The script reads before it writes, so the first run sees getItem's null, which arrives
        // as JSON null.
        if (restarted) EXPECT_EQ(stored->value, "kept across runs");
        else EXPECT_EQ(stored->value, nullptr);
        ASSERT_TRUE(h.wait("set"));
        // This asks for the restart while the loop runs; the program is replaced further down,
        // after run() has returned.
        if (!restarted) h.shell().restart();
    });
    ASSERT_TRUE(code) << code.error();
    // The second run ends here, which keeps the program from restarting forever. It removes the
    // folder the first run had to leave behind; a failed removal does not fail the test.
    if (restarted) {
        EXPECT_TRUE(std::filesystem::exists(data / "data" / "webview"));
        std::error_code ec;
        std::filesystem::remove_all(data, ec);
        return;
    }
    ASSERT_TRUE(h.shell().restart_requested());
    ::setenv("LORVA_TEST_RESTARTED", data.c_str(), 1);
    // The new program inherits the variable set above and so knows that it is the second run. A
    // restart that works does not come back, so reaching the next line is the failure.
    auto failed = restart_program();
    FAIL() << "restart: " << failed.error();
}

}  // namespace
}  // namespace lorva::shell
