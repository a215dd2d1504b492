// The overlay's own page inside the built program under the test display
// (Xvfb with openbox), in demo mode: the scripted conversation shows, the
// header takes clicks while the rest of the window passes them to a window
// of the test below, and dragging the header moves the window and stores
// its new place in settings.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "lorva/test_support/temp_dir.hpp"
#include "program.hpp"
#include "x11_probe.hpp"

namespace {

using namespace lorva::testing;

// How many different pixel values the area of window `w` holds: a plain
// panel has a handful, lines of text add the shades of their glyphs.
std::size_t shades(::Display* dpy, Window w, Rect area) {
    XImage* image = XGetImage(dpy, w, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> seen;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) seen.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return seen.size();
}

// The overlay's stored bounds, once settings.json holds them.
std::optional<nlohmann::json> stored_bounds(const std::filesystem::path& settings) {
    std::ifstream in(settings);
    auto saved = nlohmann::json::parse(in, nullptr, false);
    if (saved.is_discarded()) return std::nullopt;
    auto bounds = saved["settings"]["overlay"]["bounds"];
    if (!bounds.is_object()) return std::nullopt;
    return bounds;
}

bool xdotool(const std::string& args) { return run_tool("xdotool " + args).first == 0; }

std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

TEST(OverlayPage, DemoShowsHeaderCatchesClicksAndAMoveIsStored) {
    XProbe display;
    ASSERT_TRUE(display) << "no test display";
    lorva::test_support::TempDir home;
    const auto log = home.path() / "lorva.out";
    pid_t pid = start_program(home.path(), log, {"LORVA_OVERLAY_DEMO=1"});
    ASSERT_GT(pid, 0);
    KillOnExit guard{pid};
    const std::string overlay_id = shown_window(pid, "Lorva overlay");
    ASSERT_FALSE(overlay_id.empty());
    const Window overlay = std::stoul(overlay_id);
    const Rect o = display.frame_on_root(overlay);
    ASSERT_GT(o.width, 200);
    ASSERT_GT(o.height, 120);

    // The transcript's lines gather at the foot of the panel, where the
    // empty panel shows nothing (its waiting text is in the middle).
    const Rect foot{20, o.height - 60, o.width / 2 - 20, 45};
    EXPECT_TRUE(eventually([&] { return shades(display.get(), overlay, foot) > 8; }))
        << "no lines in the transcript; shades: " << shades(display.get(), overlay, foot);
    const auto shot = std::filesystem::path(LORVA_TEST_LOG_DIR) / "OverlayPage.Demo.png";
    EXPECT_EQ(run_tool("import -window " + overlay_id + " " + shot.string()).first, 0);

    Victim victim(display, {o.x - 60, o.y - 60, o.width + 120, o.height + 120});
    ASSERT_TRUE(eventually([&] { return victim.viewable(); }));
    const int sx = o.x + 10, sy = o.y - 30;  // on the victim, off the overlay

    // Beside the header, over the transcript: the window below gets the click.
    EXPECT_EQ(victim.click_reaches(o.x + o.width / 2, o.y + o.height / 2, sx, sy), true) << "beside the header";

    // On the header, left of its controls: the overlay takes it once the
    // hit test has seen the pointer there.
    const int hx = o.x + 44, hy = o.y + 24;
    ASSERT_TRUE(xdotool("mousemove " + at(hx, hy)));
    EXPECT_TRUE(eventually([&] { return display.input_rectangles(overlay) > 0; })) << "the header takes clicks";
    EXPECT_EQ(victim.click_reaches(hx, hy, sx, sy), false) << "on the header";
    EXPECT_TRUE(eventually([&] { return display.input_rectangles(overlay) == 0; })) << "passes clicks off the header";

    // Dragging the header moves the window; once it rests, its place is stored.
    const Rect before = display.frame_on_root(overlay);
    ASSERT_TRUE(xdotool("mousemove " + at(hx, hy)));
    ASSERT_TRUE(eventually([&] { return display.input_rectangles(overlay) > 0; }));
    ASSERT_TRUE(xdotool("mousedown 1"));
    // The window manager follows the pointer once the page has asked it to:
    // keep moving until the window has come along. On a loaded machine the
    // move may start late and cover less of the way; any move will do.
    Rect after{};
    (void)eventually([&] {
        xdotool("mousemove " + at(hx + 119, hy + 79));
        xdotool("mousemove " + at(hx + 120, hy + 80));
        after = display.frame_on_root(overlay);
        return after.x == before.x + 120 && after.y == before.y + 80;
    });
    ASSERT_TRUE(xdotool("mouseup 1"));
    EXPECT_TRUE(after.x != before.x || after.y != before.y) << "the window did not move from " << before.x << ","
                                                             << before.y;

    const auto settings = home.path() / "data" / "me.lorva.desktop" / "settings.json";
    std::optional<nlohmann::json> bounds;
    // Where it came to rest is what gets stored.
    EXPECT_TRUE(eventually([&] {
        after = display.frame_on_root(overlay);
        bounds = stored_bounds(settings);
        return bounds && (*bounds)["x"] == after.x && (*bounds)["y"] == after.y;
    })) << (bounds ? bounds->dump() : "no bounds stored") << " for " << after.x << "," << after.y;

    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
}

}  // namespace
