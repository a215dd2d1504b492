// The overlay windows of the built program under the test display (Xvfb with
// openbox), in demo mode so that "overlay" shows without a session: its
// window-manager state, its empty input region, clicks that pass through it
// to a window of the test below, scroll-back mode and the hide shortcut.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lorva/test_support/temp_dir.hpp"
#include "lorva/test_support/tool.hpp"
#include "program.hpp"

namespace {

using namespace std::chrono_literals;
using lorva::test_support::run_tool;

// Polls `done` every 20 ms for up to 20 s.
bool eventually(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

class Display {
public:
    Display() : dpy_(XOpenDisplay(nullptr)) {}
    ~Display() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    explicit operator bool() const { return dpy_ != nullptr; }
    ::Display* get() const { return dpy_; }

    // The rectangles of the window's input region (none: clicks pass).
    int input_rectangles(Window w) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy_, w, ShapeInput, &count, &ordering);
        if (rects) XFree(rects);
        return count;
    }

    Rect frame_on_root(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

private:
    ::Display* dpy_;
};

// A plain window of the test's own, placed under the overlay with a margin
// around it, that records the button presses it gets.
class Victim {
public:
    Victim(Display& display, Rect area) : display_(display) {
        auto* dpy = display.get();
        window_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), area.x, area.y, area.width, area.height, 0, 0,
                                      WhitePixel(dpy, DefaultScreen(dpy)));
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = area.x;
        hints.y = area.y;
        hints.width = area.width;
        hints.height = area.height;
        XSetWMNormalHints(dpy, window_, &hints);
        XStoreName(dpy, window_, "overlay test victim");
        XSelectInput(dpy, window_, ButtonPressMask);
        XMapWindow(dpy, window_);
        XSync(dpy, False);
    }
    ~Victim() {
        XDestroyWindow(display_.get(), window_);
        XSync(display_.get(), False);
    }
    Window id() const { return window_; }

    bool viewable() {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_.get(), window_, &a) && a.map_state == IsViewable;
    }

    // Clicks at `target`, then at `sentinel` (on this window, off the
    // overlay); once the sentinel's press has come, whether the target's did.
    std::optional<bool> click_reaches(int x, int y, int sx, int sy) {
        for (const auto& [px, py] : {std::pair{x, y}, std::pair{sx, sy}}) {
            auto [rc, out] = run_tool("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " click 1");
            if (rc != 0) return std::nullopt;
        }
        bool target = false;
        bool sentinel = false;
        eventually([&] {
            XEvent e;
            while (XCheckWindowEvent(display_.get(), window_, ButtonPressMask, &e)) {
                if (e.xbutton.x_root == x && e.xbutton.y_root == y) target = true;
                if (e.xbutton.x_root == sx && e.xbutton.y_root == sy) sentinel = true;
            }
            return sentinel;
        });
        if (!sentinel) return std::nullopt;
        return target;
    }

private:
    Display& display_;
    Window window_ = 0;
};

TEST(OverlayWindows, ProgramOverlayStaysOnTopEverywhereAndPassesClicksUnlessUnlocked) {
    Display display;
    ASSERT_TRUE(display) << "no test display";
    lorva::test_support::TempDir home;
    const auto log = home.path() / "lorva.out";
    // Set and empty: the demo is on.
    pid_t pid = lorva::testing::start_program(home.path(), log, {"LORVA_OVERLAY_DEMO="});
    ASSERT_GT(pid, 0);
    auto [found, ids] = run_tool("timeout 30 xdotool search --all --sync --onlyvisible --pid " + std::to_string(pid) +
                                 " --name '^Lorva overlay$'");
    ASSERT_EQ(found, 0) << ids;
    const std::string overlay_id = ids.substr(0, ids.find('\n'));
    const Window overlay = std::stoul(overlay_id);

    std::string state, desktop;
    EXPECT_TRUE(eventually([&] {
        state = run_tool("xprop -id " + overlay_id + " _NET_WM_STATE").second;
        desktop = run_tool("xprop -id " + overlay_id + " _NET_WM_DESKTOP").second;
        return state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
               desktop.find("4294967295") != std::string::npos;
    })) << state << desktop;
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
