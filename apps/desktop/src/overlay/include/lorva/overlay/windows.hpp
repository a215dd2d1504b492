// The overlay windows "overlay" (live transcript) and "prompter"
// (suggestions), which the shell creates hidden from the application
// context: their preparation at start-up, placement, showing and hiding,
// stealth, and the event that hands their appearance to the pages.
//
// Threads: any thread (the shell forwards window operations to the main
// thread and waits). Never call these while holding a lock the main thread
// may take, the settings mutex included. A window that does not exist is
// skipped, never an error, except in set_stealth.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "lorva/clock.hpp"
#include "lorva/error.hpp"
#include "lorva/settings/settings.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::overlay {

struct ConfigureOptions {
    // LORVA_OVERLAY_DEMO is set (to any value, the empty one included).
    bool demo = false;
    // The hit-test thread's clock.
    std::shared_ptr<Clock> clock = real_clock();
};

inline constexpr std::string_view kDemoScript =
    "if(!location.search.includes('demo=1')){location.search='?demo=1'}";

// Start-up preparation, once: both windows pass clicks through, stay on top
// and join every workspace; unlocked mode off; stealth off; in demo mode
// "overlay" reloads its page with "demo=1" and is shown; the hit-test
// thread started (returned: it runs until the handle goes; an empty handle
// when it could not start). Fails with the shell's error when pass-through,
// on-top, the demo script or showing fails.
Result<std::jthread> configure(shell::Shell& shell, ConfigureOptions options = {});

// Saved bounds whose centre lies on a monitor are applied as they are (size,
// then position); otherwise the default layout on the monitor under the
// centre of "main", else the window's current monitor, else the primary
// one. No monitor at all leaves the window where it is. Fails with the
// shell's error (a failed size leaves the position alone).
Status place(shell::Shell& shell, std::string_view label, const std::optional<settings::Bounds>& saved);

// Places "overlay" with `bounds` and "prompter" with `prompterBounds` (with
// none when `reset`); a failure warns "overlay not placed" and the other
// window is still placed.
void place_overlays(shell::Shell& shell, const settings::Settings& settings, bool reset);

// Shows or hides the window; failures are ignored. A shown window wakes the
// hit-test thread (overlay_shown()): overlay windows are shown only here or,
// before that thread starts, by configure.
void show_window(shell::Shell& shell, std::string_view label, bool visible);
void hide_all(shell::Shell& shell);

// Hides both when either is visible; otherwise emits "overlay_reveal" and
// calls `show_for_features`, which decides what a running session shows.
void toggle(shell::Shell& shell, const std::function<void()>& show_for_features);

// The window's outer frame in physical pixels, when it exists and can be read.
std::optional<settings::Bounds> bounds(shell::Shell& shell, std::string_view label);

// Keeps both windows out of screen capture, or lets them back in. "no
// overlay window" when neither exists; otherwise the first failure (the
// shell refuses "on" where the desktop cannot do it) ends it.
Status set_stealth(shell::Shell& shell, bool on);

// Emits "overlay_settings" with the overlay group, then "features";
// failures are ignored.
void apply_overlay(shell::Shell& shell, const settings::Settings& settings);

// The JSON forms of the two groups the events carry.
nlohmann::ordered_json overlay_json(const settings::Settings& settings);
nlohmann::ordered_json features_json(const settings::Features& features);

}  // namespace lorva::overlay
