// What the tests of the overlay windows read from the X server themselves:
// input regions, frames, and a window of the test's own below the overlay
// that tells whether a click reached it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>


#include "lorva/test_support/tool.hpp"
#include "program.hpp"

namespace lorva::testing {

using namespace std::chrono_literals;
using test_support::run_tool;

// Whether the window manager comes to keep window `id` above the others,
// out of the task bar and on every desktop; `seen` gets what xprop showed.
inline bool above_everywhere(const std::string& id, std::string& seen) {
    return eventually([&] {
        seen = run_tool("xprop -id " + id + " _NET_WM_STATE _NET_WM_DESKTOP").second;
        return seen.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               seen.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
               seen.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
    });
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

class XProbe {
public:
    XProbe() : dpy_(XOpenDisplay(nullptr)) {}
    ~XProbe() {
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
    Victim(XProbe& display, Rect area) : display_(display) {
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
    XProbe& display_;
    Window window_ = 0;
};

}  // namespace lorva::testing
