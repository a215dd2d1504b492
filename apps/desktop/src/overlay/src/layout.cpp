/*
 * Computes the default place of a window by dividing the monitor's size by its scale, laying the
 * window out in those logical points, then scaling back. The origin is already physical, so it is
 * added last and never scaled.
 */
#include "lorva/overlay/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lorva::overlay {
namespace {

template <class T>
T clamped(double value) {
    value = std::trunc(value);
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(value)) return 0;
    constexpr auto lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(value, lo, hi));
}

int32_t offset(int32_t origin, double logical, double scale) {
    // Summed in 64 bits: origin and offset can each be near the 32-bit limit.
    const int64_t sum = int64_t{origin} + clamped<int32_t>(logical * scale);
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

Placement default_placement(std::string_view label, const shell::Monitor& monitor) {
    const double s = monitor.scale;
    const double w = monitor.size.width / s;
    const double h = monitor.size.height / s;
    double width = 0, height = 0, left = 0, top = 0;
    if (label == kPrompter) {
        width = 380;
        height = 320;
        left = w - 380 - 24;
        top = 0.18 * h;
    } else {
        // 2880 × 1800 at scale 2 is 1440 × 900 points: 662.4 wide, so 1324 pixels, with left 777
        // and top 1148.
        width = std::min(std::max(0.46 * w, 480.0), 820.0);
        height = 230;
        left = (w - width) / 2;
        top = h - 230 - 96;
    }
    return {
        .size = {clamped<uint32_t>(width * s), clamped<uint32_t>(height * s)},
        .position = {offset(monitor.position.x, left, s), offset(monitor.position.y, top, s)},
    };
}

}  // namespace lorva::overlay
