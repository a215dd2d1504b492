#include "lorva/lib/commands/overlay.hpp"

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/lib/features.hpp"
#include "lorva/log.hpp"
#include "lorva/overlay/click_through.hpp"
#include "lorva/overlay/layout.hpp"
#include "lorva/overlay/windows.hpp"

namespace lorva::lib {
namespace {

constexpr std::string_view kLog = "overlay";

}  // namespace

Reply set_stealth(AppState& state, const nlohmann::json& args) {
    auto enabled = Args("set_stealth", args).boolean("enabled");
    if (!enabled) return fail(enabled.error());
    auto saved = state.settings.with([&](settings::Settings& s) {
        s.overlay.stealth = *enabled;
        return save_settings(state, s);
    });
    if (!saved) log::warn(kLog, "settings: stealth not saved", {{"error", saved.error()}});
    return null_reply(overlay::set_stealth(*state.shell, *enabled));
}

Reply save_overlay_bounds(AppState& state, const nlohmann::json&, std::string_view window) {
    auto frame = overlay::bounds(*state.shell, window);
    if (!frame) return nullptr;
    return null_reply(state.settings.with([&](settings::Settings& s) {
        (window == overlay::kPrompter ? s.overlay.prompter_bounds : s.overlay.bounds) = *frame;
        return save_settings(state, s);
    }));
}

Reply reset_overlay_layout(AppState& state, const nlohmann::json&) {
    auto cleared = state.settings.with([&](settings::Settings& s) -> Result<settings::Settings> {
        s.overlay.bounds.reset();
        s.overlay.prompter_bounds.reset();
        if (auto saved = save_settings(state, s); !saved) return fail(saved.error());
        return s;
    });
    if (!cleared) return fail(cleared.error());
    overlay::place_overlays(*state.shell, *cleared, /*reset=*/true);
    return nullptr;
}

Reply set_overlay_opacity(AppState&, const nlohmann::json& args) {
    auto opacity = Args("set_overlay_opacity", args).uint32("opacity");
    if (!opacity) return fail(opacity.error());
    log::debug(kLog, "overlay opacity", {{"opacity", *opacity}});
    return nullptr;
}

Reply overlay_set_regions(AppState&, const nlohmann::json& args, std::string_view window) {
    Args a("overlay_set_regions", args);
    auto value = a.value("rects");
    if (!value) return fail(value.error());
    auto rects = overlay::rects_from_json(*value);
    if (!rects) return a.refuse("rects", rects.error());
    overlay::set_regions(window, std::move(*rects));
    return nullptr;
}

Reply set_overlay_interactive(AppState& state, const nlohmann::json& args) {
    auto on = Args("set_overlay_interactive", args).boolean("interactive");
    if (!on) return fail(on.error());
    return null_reply(overlay::set_interactive(*state.shell, *on));
}

Reply overlay_interactive(AppState&, const nlohmann::json&) { return overlay::unlocked().load(); }

}  // namespace lorva::lib
