// Running applications from /proc and the frontmost one from X11.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lorva/thread.hpp"
#include "lorva_capture.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(RunningApps, ListsThisProcessOnceWithoutATrailingLineFeed) {
    auto ids = lorva::capture::running_app_ids();
    ASSERT_NE(ids, nullptr);
    std::string text = lorva::capture::to_string(ids);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    auto names = lines(text);
    std::string self = lorva::current_thread_name();  // the main thread keeps the process name
    EXPECT_EQ(std::count(names.begin(), names.end(), self), 1) << text;
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 0);
}

TEST(FrontmostApp, IsNullWithoutADisplay) {
    const char* display = std::getenv("DISPLAY");
    std::string saved = display ? display : "";
    setenv("DISPLAY", ":9999", 1);
    EXPECT_EQ(lorva::capture::frontmost_app_id(), nullptr);
    unsetenv("DISPLAY");
    EXPECT_EQ(lorva::capture::frontmost_app_id(), nullptr);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(FrontmostApp, IsTheClassOfTheActiveWindow) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs the test environment's display (scripts/with-testenv)";
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, &screen_number),
                                                                     &xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(c.get()));
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;

    xcb_window_t window = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char wm_class[] = "lorva-test\0LorvaCallApp";
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wm_class, wm_class);
    xcb_map_window(c.get(), window);

    // Ask the window manager to activate it (EWMH), as a pager would.
    const char name[] = "_NET_ACTIVE_WINDOW";
    auto reply = xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, std::strlen(name), name), nullptr);
    ASSERT_NE(reply, nullptr);
    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = window;
    activate.type = reply->atom;
    activate.data.data32[0] = 2;  // from a pager: honoured without focus-stealing rules
    std::free(reply);

    std::string seen;
    for (int i = 0; i < 100 && seen != "LorvaCallApp"; ++i) {
        xcb_send_event(c.get(), 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&activate));
        xcb_flush(c.get());
        std::this_thread::sleep_for(100ms);
        seen = lorva::capture::to_string(lorva::capture::frontmost_app_id());
    }
    EXPECT_EQ(seen, "LorvaCallApp");
    xcb_destroy_window(c.get(), window);
    xcb_flush(c.get());
}

}  // namespace
