#include "lorva/overlay/click_through.hpp"

#include <optional>
#include <system_error>

#include "lorva/overlay/layout.hpp"
#include "lorva/thread.hpp"

namespace lorva::overlay {
namespace {

// Whether the pointer (physical) lies over one of the window's regions.
bool pointer_inside(shell::Shell& shell, std::string_view label, const std::vector<Rect>& rects,
                    const shell::Position& pointer) {
    auto origin = shell.outer_position(label);
    auto scale = shell.scale_factor(label);
    if (!origin || !scale || !(*scale > 0)) return false;
    const double lx = (pointer.x - static_cast<double>(origin->x)) / *scale;
    const double ly = (pointer.y - static_cast<double>(origin->y)) / *scale;
    for (const auto& rect : rects)
        if (rect.contains(lx, ly)) return true;
    return false;
}

}  // namespace

bool HitTest::step() {
    const bool open = unlocked().load();
    bool any_visible = false;
    // Each query waits for the main thread: the pointer is read at most once
    // a step, and only for a shown window with regions.
    bool pointer_read = false;
    std::optional<shell::Position> pointer;
    for (auto label : {kOverlay, kPrompter}) {
        if (!shell_.has_window(label)) continue;
        auto visible = shell_.is_visible(label);
        if (!visible || !*visible) continue;
        any_visible = true;
        bool inside = false;
        if (const auto rects = regions().get(label); !rects.empty()) {
            if (!pointer_read) {
                pointer_read = true;
                if (auto at = shell_.cursor_position()) pointer = *at;
            }
            inside = pointer && pointer_inside(shell_, label, rects, *pointer);
        }
        const auto now = clock_->monotonic();
        HitState& state =
            states_.try_emplace(std::string(label), HitState{.interactive = false, .last_inside = now}).first->second;
        bool wanted = false;
        if (inside) {
            state.last_inside = now;
            wanted = true;
        } else {
            wanted = open || now - state.last_inside < kGrace;
        }
        if (wanted != state.interactive) {
            // A failure is not retried: the state records what was wanted.
            (void)shell_.set_ignore_cursor_events(label, !wanted);
            state.interactive = wanted;
        }
    }
    return any_visible;
}

std::jthread spawn_hit_test(shell::Shell& shell, std::shared_ptr<Clock> clock) {
    try {
        return spawn_named(std::string(kHitTestThread), [&shell, clock](std::stop_token stop) {
            HitTest hit(shell, clock);
            // A hidden overlay takes no clicks, so nothing needs polling
            // until one is shown. A show that lands between the step and
            // the wait is kept by the signal, never lost.
            while (clock->sleep_for(kPollPeriod, stop))
                if (!hit.step() && !overlay_shown().wait(stop)) break;
        });
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace lorva::overlay
