#include "lorva/lib/commands/settings.hpp"

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/lib/features.hpp"
#include "lorva/lib/startup.hpp"
#include "lorva/overlay/windows.hpp"
#include "lorva/settings/store.hpp"

namespace lorva::lib {

Reply get_settings(AppState& state, const nlohmann::json&) {
    return settings::to_json(state.settings.get());
}

Reply set_settings(AppState& state, const nlohmann::json& args) {
    Args a("set_settings", args);
    auto value = a.value("settings");
    if (!value) return fail(value.error());
    auto wanted = settings::from_json(*value);
    if (!wanted) return a.refuse("settings", wanted.error());

    const auto old = state.settings.with([&](settings::Settings& s) { return std::exchange(s, *wanted); });
    std::optional<bool> usage_before;
    if (state.telemetry) usage_before = state.telemetry->set_enabled(wanted->privacy.telemetry);
    if (auto saved = save_settings(state, *wanted); !saved) {
        // Nothing of a record that is not on disk stays in force: an
        // identical retry must find the change again and apply it. An
        // opt-out of usage statistics is the exception: it holds for the run
        // even when it cannot be stored.
        auto restored = old;
        restored.privacy.telemetry = old.privacy.telemetry && wanted->privacy.telemetry;
        state.settings.set(restored);
        if (usage_before) state.telemetry->set_enabled(*usage_before && wanted->privacy.telemetry);
        return fail(saved.error());
    }
    overlay::apply_overlay(*state.shell, *wanted);
    if (wanted->features != old.features) apply_features(state, wanted->features);
    if (wanted->autostart != old.autostart) settings::apply_autostart(launch_at_login(*state.shell), wanted->autostart);
    return nullptr;
}

Reply set_feature(AppState& state, const nlohmann::json& args) {
    Args a("set_feature", args);
    auto name = a.text("name");
    if (!name) return fail(name.error());
    auto on = a.boolean("on");
    if (!on) return fail(on.error());
    auto features = set_feature(state, *name, *on);
    if (!features) return fail(features.error());
    return overlay::features_json(*features);
}

}  // namespace lorva::lib
