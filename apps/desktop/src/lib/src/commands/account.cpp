#include "lorva/lib/commands/account.hpp"

#include "lorva/api/account.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/commands/auth.hpp"
#include "lorva/log.hpp"

namespace lorva::lib {

Reply get_me(AppState& state, const nlohmann::json&) {
    auto& api = *state.api;
    if (!api.is_signed_in()) return nlohmann::ordered_json(nullptr);
    const auto& hooks = state.account_hooks;
    std::optional<std::string> claimant;
    // The hooks run only while the answer's sign-in lasts.
    auto me = api.me([&](const api::Me& account, const std::optional<std::string>& user_id) {
        claimant = user_id;
        if (user_id && hooks.identify) hooks.identify(*user_id);
        if (hooks.set_plan) hooks.set_plan(account.plan);
        if (hooks.apply_stealth) hooks.apply_stealth();
    });
    // Signed out while the answer was on its way: the page sees the signed-out state.
    if (!me && me.error().kind == api::ApiError::Kind::SignedOut) return nlohmann::ordered_json(nullptr);
    // The service refused to renew the session: it was reached, and the user
    // must sign in again rather than wait for a connection.
    if (!me && me.error().kind == api::ApiError::Kind::SessionExpired) {
        log::info("api", "get_me: session expired", {{"error", me.error().text}});
        return nlohmann::ordered_json(nullptr);
    }
    if (!me) {
        // Logged under the service client's target, with its other account messages.
        log::warn("api", "get_me", {{"error", me.error().text}});
        return nlohmann::ordered_json{{"offline", true}};
    }
    // Also when the sign-in's own account read failed, or the data predates
    // the record of its account. Outside the client's lock: the clearing
    // waits on the disk and the keyring, and a sign-out must not wait for it.
    if (claimant) (void)claim_local_data(state, *claimant);
    return api::me_to_page_json(*me);
}

}  // namespace lorva::lib
