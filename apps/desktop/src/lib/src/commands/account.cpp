#include "lorva/lib/commands/account.hpp"

#include "lorva/api/account.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/log.hpp"

namespace lorva::lib {

Reply get_me(AppState& state, const nlohmann::json&) {
    auto& api = *state.api;
    if (!api.is_signed_in()) return nlohmann::ordered_json(nullptr);
    auto me = api.me();
    if (!me) {
        // Logged under the service client's target, with its other account messages.
        log::warn("api", "get_me", {{"error", me.error().text}});
        return nlohmann::ordered_json{{"offline", true}};
    }
    const auto& hooks = state.account_hooks;
    if (auto id = api.user_id(); id && hooks.identify) hooks.identify(*id);
    if (hooks.set_plan) hooks.set_plan(me->plan);
    if (hooks.apply_stealth) hooks.apply_stealth();
    return api::me_to_page_json(*me);
}

}  // namespace lorva::lib
