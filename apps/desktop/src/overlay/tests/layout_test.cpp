// The default layout of the overlay windows on the monitors people have.
#include "lorva/overlay/layout.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace lorva::overlay {
namespace {

using shell::Monitor;
// One suite with the window tests, whose fixture it shares.
using OverlayWindows = testing::OverlayShell;

TEST_F(OverlayWindows, DefaultLayoutPerMonitor) {
    struct Case {
        Monitor monitor;
        std::string_view label;
        Placement expected;
    } cases[] = {
        {{{0, 0}, {2880, 1800}, 2.0}, kOverlay, {{1324, 460}, {777, 1148}}},
        {{{0, 0}, {2880, 1800}, 2.0}, kPrompter, {{760, 640}, {2072, 324}}},
        // 0.46 × 1920 is capped at 820.
        {{{0, 0}, {1920, 1080}, 1.0}, kOverlay, {{820, 230}, {550, 754}}},
        {{{0, 0}, {1920, 1080}, 1.0}, kPrompter, {{380, 320}, {1516, 194}}},
        // 0.46 × 1024 is raised to 480.
        {{{0, 0}, {1024, 768}, 1.0}, kOverlay, {{480, 230}, {272, 442}}},
        // Left of the primary display: the origin is added after scaling.
        {{{-1920, 0}, {1920, 1080}, 1.0}, kOverlay, {{820, 230}, {-1370, 754}}},
        {{{0, 0}, {2560, 1440}, 1.5}, kOverlay, {{1177, 345}, {691, 951}}},
        // Any label but "prompter" takes the transcript's layout.
        {{{0, 0}, {1920, 1080}, 1.0}, "main", {{820, 230}, {550, 754}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_placement(c.label, c.monitor), c.expected)
            << c.label << " on " << c.monitor.size.width << "x" << c.monitor.size.height << " at " << c.monitor.position.x;
}

}  // namespace
}  // namespace lorva::overlay
