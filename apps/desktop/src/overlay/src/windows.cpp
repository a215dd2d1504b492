/*
 * Drives the two overlay windows through the shell, from start-up to placement, visibility and the
 * events sent to the pages. No window state is kept here: each call asks the shell afresh, which
 * is why existence is checked before a window is touched. What is shared with the hit-test thread
 * is the unlocked flag, reset before that thread starts, and the show signal, raised after each
 * successful show_window.
 */
#include "lorva/overlay/windows.hpp"

#include "lorva/log.hpp"
#include "lorva/overlay/click_through.hpp"
#include "lorva/overlay/layout.hpp"

namespace lorva::overlay {
namespace {

constexpr std::string_view kLog = "overlay";
constexpr std::string_view kMain = "main";

// The monitor of the default layout: under the centre of "main", else the
// window's current one, else the primary one.
Result<std::optional<shell::Monitor>> layout_monitor(shell::Shell& shell, std::string_view label) {
    if (shell.has_window(kMain)) {
        auto at = shell.outer_position(kMain);
        auto size = shell.outer_size(kMain);
        if (at && size) {
            // The unsigned half is widened to a signed type before the addition, so a window left
            // of the origin keeps its negative x: -1920 with width 801 gives -1520.
            const double cx = at->x + static_cast<int64_t>(size->width / 2);
            const double cy = at->y + static_cast<int64_t>(size->height / 2);
            // A failed lookup here only moves on to the next choice, whereas a failure to read the
            // current monitor below ends the search with its error.
            if (auto found = shell.monitor_from_point(cx, cy); found && *found) return *found;
        }
    }
    auto current = shell.current_monitor(label);
    if (!current) return fail(current.error());
    if (*current) return *current;
    return shell.primary_monitor();
}

// A missing window and a failed query both count as hidden, so toggle then takes the revealing
// path.
bool visible(shell::Shell& shell, std::string_view label) {
    if (!shell.has_window(label)) return false;
    auto shown = shell.is_visible(label);
    return shown && *shown;
}

}  // namespace

Result<std::jthread> configure(shell::Shell& shell, ConfigureOptions options) {
    for (auto label : {kOverlay, kPrompter}) {
        if (!shell.has_window(label)) continue;
        // Clicks pass through from the start; the hit test later switches this off while the
        // window should take them.
        if (auto done = shell.set_ignore_cursor_events(label, true); !done) return fail(done.error());
        if (auto done = shell.set_always_on_top(label, true); !done) return fail(done.error());
        // Joining the workspaces is optional: a refusal is logged and the set-up goes on, unlike
        // the two calls before it.
        if (auto done = shell.set_visible_on_all_workspaces(label, true); !done)
            log::warn(kLog, "overlay: could not join every Space", {{"label", std::string(label)}, {"error", done.error()}});
    }
    unlocked().store(false);
    if (auto done = set_stealth(shell, false); !done) log::warn(kLog, "stealth not applied", {{"error", done.error()}});
    // The demo goes before the thread starts: a failed demo ends the set-up,
    // and stopping the thread then would wait, on the main thread, for a
    // thread that may itself be waiting for the main thread.
    if (options.demo && shell.has_window(kOverlay)) {
        if (auto done = shell.eval_script(kOverlay, std::string(kDemoScript)); !done) return fail(done.error());
        // Calls the shell directly, without raising the show signal: the thread's first step looks
        // at visibility anyway before it ever waits.
        if (auto done = shell.show_window(kOverlay); !done) return fail(done.error());
    }
    // The thread holds the shell by reference, so the returned handle must be destroyed before the
    // shell is.
    return spawn_hit_test(shell, std::move(options.clock));
}

Status place(shell::Shell& shell, std::string_view label, const std::optional<settings::Bounds>& saved) {
    if (!shell.has_window(label)) return {};
    if (saved) {
        // Only the centre has to be on a monitor, so a window partly off the edge keeps its place.
        // With x 1800 and width 400 the centre is at 2000, beyond a lone 1920-wide monitor, and
        // the default layout is used.
        const double cx = saved->x + 0.5 * saved->width;
        const double cy = saved->y + 0.5 * saved->height;
        if (auto found = shell.monitor_from_point(cx, cy); found && *found) {
            if (auto done = shell.set_size(label, {saved->width, saved->height}); !done) return done;
            return shell.set_position(label, {saved->x, saved->y});
        }
    }
    auto monitor = layout_monitor(shell, label);
    if (!monitor) return fail(monitor.error());
    // The lookup worked but found no monitor, which is success with nothing moved.
    if (!*monitor) return {};
    const auto placement = default_placement(label, **monitor);
    if (auto done = shell.set_size(label, placement.size); !done) return done;
    return shell.set_position(label, placement.position);
}

void place_overlays(shell::Shell& shell, const settings::Settings& settings, bool reset) {
    // Each entry holds its own copy of the saved bounds; with `reset` both are empty, which sends
    // place straight to the default layout.
    const std::pair<std::string_view, std::optional<settings::Bounds>> windows[] = {
        {kOverlay, reset ? std::nullopt : settings.overlay.bounds},
        {kPrompter, reset ? std::nullopt : settings.overlay.prompter_bounds},
    };
    for (const auto& [label, saved] : windows)
        if (auto done = place(shell, label, saved); !done)
            log::warn(kLog, "overlay not placed", {{"error", done.error()}, {"label", std::string(label)}});
}

void show_window(shell::Shell& shell, std::string_view label, bool visible) {
    if (!shell.has_window(label)) return;
    if (!visible) {
        (void)shell.hide_window(label);
        return;
    }
    // The show has taken effect before the hit test wakes to look at it.
    if (shell.show_window(label)) overlay_shown().notify();
}

void hide_all(shell::Shell& shell) {
    show_window(shell, kOverlay, false);
    show_window(shell, kPrompter, false);
}

// One visible window is enough to hide both, so a call never leaves just one of them switched.
void toggle(shell::Shell& shell, const std::function<void()>& show_for_features) {
    if (visible(shell, kOverlay) || visible(shell, kPrompter)) {
        hide_all(shell);
        return;
    }
    (void)shell.emit_all("overlay_reveal", nullptr);
    // Calling an empty std::function would throw, so it is tested first.
    if (show_for_features) show_for_features();
}

std::optional<settings::Bounds> bounds(shell::Shell& shell, std::string_view label) {
    if (!shell.has_window(label)) return std::nullopt;
    auto at = shell.outer_position(label);
    auto size = shell.outer_size(label);
    // Position and size come from separate queries; if either fails there are no bounds, rather
    // than half a rectangle.
    if (!at || !size) return std::nullopt;
    return settings::Bounds{at->x, at->y, size->width, size->height};
}

// The overlay goes first and nothing is rolled back: if it fails the prompter is untouched, and if
// the prompter fails the overlay keeps its new setting.
Status set_stealth(shell::Shell& shell, bool on) {
    const bool overlay = shell.has_window(kOverlay);
    const bool prompter = shell.has_window(kPrompter);
    if (!overlay && !prompter) return fail("no overlay window");
    if (overlay)
        if (auto done = shell.set_content_protection(kOverlay, on); !done) return done;
    if (prompter)
        if (auto done = shell.set_content_protection(kPrompter, on); !done) return done;
    return {};
}

// Serialises the whole settings and picks one group, so the event carries the same form as
// settings::to_json.
nlohmann::ordered_json overlay_json(const settings::Settings& settings) { return settings::to_json(settings)["overlay"]; }

nlohmann::ordered_json features_json(const settings::Features& features) {
    // The other groups keep their defaults and are dropped again when "features" is picked out.
    settings::Settings only;
    only.features = features;
    return settings::to_json(only)["features"];
}

void apply_overlay(shell::Shell& shell, const settings::Settings& settings) {
    (void)shell.emit_all("overlay_settings", overlay_json(settings));
    (void)shell.emit_all("features", features_json(settings.features));
}

}  // namespace lorva::overlay
