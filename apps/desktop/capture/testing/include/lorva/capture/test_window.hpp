// A top-level X11 window of a given class on the test display, which a test
// makes the active window as a pager would (EWMH _NET_ACTIVE_WINDOW), for
// the frontmost-application query and its users.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace lorva::capture::testing {

class TestWindow {
public:
    // WM_CLASS holds `instance` and `class_name`. Check `ok()`: without a
    // display there is no window.
    TestWindow(std::string_view instance, std::string_view class_name)
        : connection_(xcb_connect(nullptr, &screen_number_), &xcb_disconnect) {
        if (xcb_connection_has_error(connection_.get())) return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
        for (int i = 0; i < screen_number_; ++i) xcb_screen_next(&it);
        root_ = it.data->root;
        window_ = xcb_generate_id(connection_.get());
        xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, 0, nullptr);
        std::string wm_class(instance);
        wm_class.push_back('\0');
        wm_class.append(class_name);
        wm_class.push_back('\0');
        xcb_change_property(connection_.get(), XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                            8, static_cast<uint32_t>(wm_class.size()), wm_class.data());
        xcb_map_window(connection_.get(), window_);
        xcb_flush(connection_.get());
    }
    ~TestWindow() {
        if (!ok()) return;
        xcb_destroy_window(connection_.get(), window_);
        xcb_flush(connection_.get());
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool ok() const { return window_ != 0; }

    // Asks the window manager to activate the window until `is_front` holds;
    // false when it still does not after about 10 s.
    bool activate_until(const std::function<bool()>& is_front) {
        if (!ok()) return false;
        const char name[] = "_NET_ACTIVE_WINDOW";
        auto* reply = xcb_intern_atom_reply(
            connection_.get(), xcb_intern_atom(connection_.get(), 0, std::strlen(name), name), nullptr);
        if (!reply) return false;
        xcb_client_message_event_t activate{};
        activate.response_type = XCB_CLIENT_MESSAGE;
        activate.format = 32;
        activate.window = window_;
        activate.type = reply->atom;
        activate.data.data32[0] = 2;  // from a pager: honoured without focus-stealing rules
        std::free(reply);
        for (int i = 0; i < 100; ++i) {
            xcb_send_event(connection_.get(), 0, root_,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&activate));
            xcb_flush(connection_.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (is_front()) return true;
        }
        return false;
    }

private:
    int screen_number_ = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

}  // namespace lorva::capture::testing
