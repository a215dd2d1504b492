// Where an overlay window goes when it has no saved bounds: a fixed layout in
// the logical points of one monitor (its full size, not its work area),
// turned into physical pixels of that monitor.
#pragma once

#include <string_view>

#include "lorva/shell/shell.hpp"

namespace lorva::overlay {

inline constexpr std::string_view kOverlay = "overlay";
inline constexpr std::string_view kPrompter = "prompter";

struct Placement {
    shell::Size size;
    shell::Position position;
    bool operator==(const Placement&) const = default;
};

// "prompter": 380 × 320 at the right edge less 24, 18 % down. Any other
// label: between 480 and 820 wide (46 % of the monitor), 230 high, centred,
// 96 above the bottom edge. Each physical value is the logical one times the
// scale, truncated toward zero and clamped to its type; the monitor's origin
// is added to the position afterwards.
Placement default_placement(std::string_view label, const shell::Monitor& monitor);

}  // namespace lorva::overlay
