// Click-through over a page's regions with the whole set-up on the desktop
// shell under the test display: the test's page reports a clickable
// rectangle from each window, the hit-test thread switches the real overlay
// window, and clicks from xdotool land in it or in a window below.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/dispatcher.hpp"
#include "lorva/lib/startup.hpp"
#include "lorva/overlay/click_through.hpp"
#include "lorva/test_support/temp_dir.hpp"
#include "x11_probe.hpp"

namespace {

using namespace lorva::testing;
using lorva::shell::testing::Harness;
using lorva::shell::testing::script;

// The program's settings with its folders in `root`.
lorva::Config config_in(const std::filesystem::path& root, std::optional<std::string> demo = std::nullopt) {
    return {.api = "http://127.0.0.1:9",
            .sentry_dsn = "",
            .home = root.string(),
            .xdg_state_home = (root / "state").string(),
            .xdg_data_home = (root / "data").string(),
            .xdg_config_home = (root / "config").string(),
            .overlay_demo = std::move(demo)};
}

TEST(OverlayWindows, BothWindowsAfterTheSetUpOnTheDesktopShell) {
    XProbe x;
    ASSERT_TRUE(x) << "no test display";
    lorva::test_support::TempDir home;
    Harness h(script(R"js(report("loaded", true);)js"));
    ASSERT_TRUE(h);
    lorva::lib::App app(h.shell(), config_in(home.path()));
    h.on_command([&](lorva::shell::Invocation& invocation) { return lorva::lib::command_dispatcher(app, invocation); });
    auto code = h.run(
        [&] {
            ASSERT_TRUE(h.wait("loaded", "prompter"));
            // As a session shows them.
            for (const std::string label : {"overlay", "prompter"}) {
                ASSERT_TRUE(h.shell().show_window(label));
                const std::string id = shown_window(::getpid(), label == "overlay" ? "Lorva overlay" : "Lorva prompter");
                ASSERT_FALSE(id.empty()) << label;
                const Window w = std::stoul(id);
                std::string seen;
                EXPECT_TRUE(above_everywhere(id, seen)) << label << ": " << seen;
                EXPECT_TRUE(eventually([&] { return x.input_rectangles(w) == 0; })) << label << ": an empty input region";
            }
        },
        [&] { return lorva::lib::setup_app(app); });
    ASSERT_TRUE(code) << code.error();
}

TEST(ClickThrough, ARegionOfThePageCatchesClicksAndTheRestPassesThrough) {
    XProbe x;
    ASSERT_TRUE(x) << "no test display";
    lorva::test_support::TempDir home;
    // The set-up shows "overlay" at once.
    const auto config = config_in(home.path(), "");
    // Page pixels 20..120 across and 20..80 down take clicks.
    Harness h(script(R"js(
      host.invoke("overlay_set_regions", JSON.stringify({ rects: [{ x: 20, y: 20, w: 100, h: 60 }] }))
        .then(() => report("regions", location.search));
    )js"));
    ASSERT_TRUE(h);
    lorva::lib::App app(h.shell(), config);
    h.on_command([&](lorva::shell::Invocation& invocation) { return lorva::lib::command_dispatcher(app, invocation); });
    auto code = h.run(
        [&] {
            // Reported again after the demo has reloaded the page.
            ASSERT_TRUE(h.wait("regions", "overlay"));
            const std::string overlay_id = shown_window(::getpid(), "Lorva overlay");
            ASSERT_FALSE(overlay_id.empty());
            const Window overlay = std::stoul(overlay_id);
            ASSERT_TRUE(eventually([&] { return x.input_rectangles(overlay) == 0; })) << "passes clicks at first";

            const Rect o = x.frame_on_root(overlay);
            Victim victim(x, {o.x - 60, o.y - 60, o.width + 120, o.height + 120});
            ASSERT_TRUE(eventually([&] { return victim.viewable(); }));
            const int sx = o.x + 10, sy = o.y - 30;  // on the victim, off the overlay

            EXPECT_EQ(victim.click_reaches(o.x + 200, o.y + 100, sx, sy), true) << "outside the region";

            // Over the region the window takes clicks once the hit test has seen the pointer there.
            const int rx = o.x + 60, ry = o.y + 50;
            ASSERT_EQ(run_tool("xdotool mousemove " + std::to_string(rx) + " " + std::to_string(ry)).first, 0);
            EXPECT_TRUE(eventually([&] { return x.input_rectangles(overlay) > 0; }));
            EXPECT_EQ(victim.click_reaches(rx, ry, sx, sy), false) << "inside the region";

            // The pointer has left (it is on the sentinel): back to pass-through.
            EXPECT_TRUE(eventually([&] { return x.input_rectangles(overlay) == 0; }));
            EXPECT_EQ(victim.click_reaches(o.x + 200, o.y + 100, sx, sy), true);
        },
        [&] { return lorva::lib::setup_app(app); });
    ASSERT_TRUE(code) << code.error();
}

}  // namespace
