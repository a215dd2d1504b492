#include "lorva/lib/features.hpp"

#include <optional>

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/tray.hpp"
#include "lorva/log.hpp"
#include "lorva/overlay/layout.hpp"
#include "lorva/overlay/windows.hpp"
#include "lorva/settings/store.hpp"

namespace lorva::lib {
namespace {

constexpr std::string_view kLog = "features";

bool* find_switch(settings::Features& features, std::string_view name) {
    if (name == "transcript") return &features.transcript;
    if (name == "translation") return &features.translation;
    if (name == "prompter") return &features.prompter;
    if (name == "prompterAuto") return &features.prompter_auto;
    if (name == "recording") return &features.recording;
    return nullptr;
}

void update_tray_checks(shell::Shell& shell, const settings::Features& f) {
    auto& slot = tray_checks();
    std::lock_guard lock(slot.mutex);
    if (!slot.checks) return;
    const auto& items = slot.checks->items;
    (void)shell.set_menu_checked(items[0], f.transcript);
    (void)shell.set_menu_checked(items[1], f.translation);
    (void)shell.set_menu_checked(items[2], f.prompter);
    (void)shell.set_menu_checked(items[3], f.prompter_auto);
    (void)shell.set_menu_enabled(items[3], f.prompter);
    (void)shell.set_menu_checked(items[4], f.recording);
}

void show_for(shell::Shell& shell, AppState* state) {
    if (state == nullptr) return;
    const bool running = state->engine && state->engine->is_running();
    const auto features = state->settings.with([](const settings::Settings& s) { return s.features; });
    overlay::show_window(shell, overlay::kOverlay, running && features.transcript);
    overlay::show_window(shell, overlay::kPrompter, running && features.prompter);
}

void apply(shell::Shell& shell, AppState* state, const settings::Features& features) {
    if (state != nullptr && state->engine)
        state->engine->set_features(features.translation, features.prompter, features.prompter_auto);
    (void)shell.emit_all("features", overlay::features_json(features));
    show_for(shell, state);
    update_tray_checks(shell, features);
}

}  // namespace

Status save_settings(const AppState& state, const settings::Settings& settings) {
    return settings::save(state.data_dir.value_or(std::filesystem::path()), settings);
}

Result<settings::Features> set_feature(AppState& state, std::string_view name, bool on) {
    auto saved = state.settings.with([&](settings::Settings& s) -> Result<settings::Features> {
        bool* flag = find_switch(s.features, name);
        if (flag == nullptr) return fail("unknown feature " + std::string(name));
        *flag = on;
        if (auto done = save_settings(state, s); !done) return fail(done.error());
        return s.features;
    });
    if (saved) apply_features(state, *saved);
    return saved;
}

void toggle_feature(App& app, std::string_view name) {
    auto state = app.state();
    if (!state) return;
    auto flipped = state->settings.with([&](settings::Settings& s) -> std::optional<settings::Features> {
        bool* flag = find_switch(s.features, name);
        if (flag == nullptr) return std::nullopt;
        *flag = !*flag;
        if (auto done = save_settings(*state, s); !done) log::warn(kLog, "settings not saved", {{"error", done.error()}});
        return s.features;
    });
    if (flipped) apply_features(*state, *flipped);
}

void apply_features(AppState& state, const settings::Features& features) { apply(*state.shell, &state, features); }

void show_overlays_for_features(App& app) { show_for(app.shell(), app.state().get()); }

}  // namespace lorva::lib
