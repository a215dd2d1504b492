// The five feature switches: changed one at a time (a page's `set_feature`,
// a tray check item's `toggle_feature`), saved, and applied everywhere they
// matter: the engine, the pages ("features"), the tray's check marks and the
// two overlay windows.
//
// Threads: the main thread (a session start posts
// show_overlays_for_features there). The settings mutex is held only to change or copy the
// switches and across the save, never across an apply or a window
// operation; the tray checks' lock is taken only after it is released.
#pragma once

#include <string_view>

#include "lorva/error.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/settings/settings.hpp"

namespace lorva::lib {

struct AppState;

// Sets one switch ("transcript", "translation", "prompter", "prompterAuto",
// "recording", exactly) and saves. "unknown feature {name}" changes
// nothing. A failed save returns the store's error and applies nothing
// (the switch stays changed in memory); otherwise the switches are applied
// and returned.
Result<settings::Features> set_feature(AppState& state, std::string_view name, bool on);

// Flips one switch (an unknown name does nothing), saves (a failure only
// warns "settings not saved") and applies, saved or not.
void toggle_feature(App& app, std::string_view name);

// The engine gets translation, prompter and prompterAuto; "features" goes to
// every window; the overlays follow; then the tray's check marks (the
// prompterAuto item enabled only with the prompter). Never fails.
void apply_features(AppState& state, const settings::Features& features);

// During a session "overlay" shows with the transcript switch and
// "prompter" with the prompter switch; outside one both are hidden.
void show_overlays_for_features(App& app);

// Saves `settings` in the application's data folder (a store that cannot
// open when there is none).
Status save_settings(const AppState& state, const settings::Settings& settings);

}  // namespace lorva::lib
