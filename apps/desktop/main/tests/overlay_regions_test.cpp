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

TEST(ClickThrough, ARegionOfThePageCatchesClicksAndTheRestPassesThrough) {
    XProbe x;
    ASSERT_TRUE(x) << "no test display";
    lorva::test_support::TempDir home;
    const auto& root = home.path();
    lorva::Config config{.api = "http://127.0.0.1:9",
                         .sentry_dsn = "",
                         .home = root.string(),
                         .xdg_state_home = (root / "state").string(),
                         .xdg_data_home = (root / "data").string(),
                         .xdg_config_home = (root / "config").string(),
                         // The set-up shows "overlay" at once.
                         .overlay_demo = ""};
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
            auto [found, ids] = run_tool("timeout 20 xdotool search --all --sync --onlyvisible --pid " +
                                         std::to_string(::getpid()) + " --name '^Lorva overlay$'");
            ASSERT_EQ(found, 0) << ids;
            const Window overlay = std::stoul(ids.substr(0, ids.find('\n')));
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
