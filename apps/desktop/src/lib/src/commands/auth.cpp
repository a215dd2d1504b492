#include "lorva/lib/commands/auth.hpp"

#include <optional>

#include "lorva/api/device.hpp"
#include "lorva/apple_auth/sign_in.hpp"
#include "lorva/google_auth/sign_in.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/lib/emit.hpp"
#include "lorva/log.hpp"
#include "lorva/settings/store.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/utf8.hpp"

namespace lorva::lib {
namespace {

using telemetry::events::SignInMethod;

// The signed-in account's data on this computer at sign-out: the meetings
// in the history and the provider keys in the keyring. A history that
// cannot be cleared only logs the warning.
void clear_local_data(AppState& state) {
    std::lock_guard lock(state.local_data);
    if (state.history)
        if (auto done = state.history->clear(); !done)
            log::warn("history", "history: could not clear on sign out", {{"error", done.error()}});
    if (state.keychain) state.keychain->remove_all();
}

Reply complete_sign_in(AppState& state, const api::Me& account, SignInMethod method) {
    const auto user_id = state.api->user_id();
    if (user_id) (void)claim_local_data(state, *user_id);
    if (state.telemetry) {
        if (user_id) state.telemetry->identify(*user_id);
        state.telemetry->set_base("plan", account.plan);
        telemetry::events::sign_in_completed(*state.telemetry, method);
    }
    return api::me_to_page_json(account);
}

// Runs a browser flow on a blocking thread of the shell: it holds its thread
// for minutes, which must not starve the command pool.
Reply browser_sign_in(AppState& state, std::string_view worker_prefix, SignInMethod method,
                      const std::function<api::ApiResult<api::Me>()>& flow) {
    std::optional<api::ApiResult<api::Me>> outcome;
    if (auto ran = state.shell->run_blocking([&] { outcome = flow(); }); !ran)
        return fail(std::string(worker_prefix) + ": " + ran.error());
    if (!outcome) return fail(std::string(worker_prefix) + ": the worker ended without an outcome");
    if (!*outcome) return fail(outcome->error().text);
    return complete_sign_in(state, **outcome, method);
}

}  // namespace

Status claim_local_data(AppState& state, const std::string& user_id) {
    if (!state.data_dir) return {};
    std::lock_guard lock(state.local_data);
    // An answer overtaken by a sign-out or another sign-in claims nothing:
    // the data may be the next account's by now.
    if (state.api->user_id() != user_id) return {};
    auto record = settings::data_account(*state.data_dir);
    const auto before = record;
    if (record.user_id != user_id) {
        if (record.user_id) {
            // Another account's session expired here without a sign-out: its
            // keys and meetings must not show to this one. The keys go at
            // once; the meetings owed are those started until now, so that a
            // retry never takes this account's own.
            if (state.keychain) state.keychain->remove_all();
            if (state.history) record.history_owed_through = state.history->now_text();
            log::info("api", "another account signed in: local provider keys cleared");
        }
        record.user_id = user_id;
    }
    Status cleared;
    if (record.history_owed_through && state.history) {
        cleared = state.history->clear_through(*record.history_owed_through);
        if (cleared) {
            record.history_owed_through.reset();
            log::info("api", "another account signed in: local history cleared");
        } else {
            log::warn("history", "history: could not clear for another account", {{"error", cleared.error()}});
        }
    }
    if (record != before)
        if (auto recorded = settings::set_data_account(*state.data_dir, record); !recorded)
            log::warn("settings", "could not record the account of the local data", {{"error", recorded.error()}});
    if (cleared) return {};
    auto told = fail("the meetings of the account signed in before could not be removed from this computer (" +
                     cleared.error() + ")");
    if (state.app)
        state.app->with([&](App& app) {
            (void)emit_error(app, {std::string(kHistoryNotClearedCode), told.error(), false});
        });
    return told;
}

Reply auth_request_code(AppState& state, const nlohmann::json& args) {
    auto email = Args("auth_request_code", args).text("email");
    if (!email) return fail(email.error());
    if (auto sent = state.api->request_code(std::string(utf8::trim(*email))); !sent) return fail(sent.error().text);
    return nlohmann::ordered_json(nullptr);
}

Reply auth_verify(AppState& state, const nlohmann::json& args) {
    Args a("auth_verify", args);
    auto email = a.text("email");
    if (!email) return fail(email.error());
    auto code = a.text("code");
    if (!code) return fail(code.error());
    auto account = state.api->verify(std::string(utf8::trim(*email)), std::string(utf8::trim(*code)), api::device_name());
    if (!account) return fail(account.error().text);
    return complete_sign_in(state, *account, SignInMethod::Code);
}

Reply auth_providers(AppState& state, const nlohmann::json&) {
    const bool google_configured = google_auth::configured(state.google_client);
    std::optional<api::ApiResult<api::ProviderFlags>> offered;
    if (auto ran = state.shell->run_blocking([&] { offered = state.api->providers(); }); !ran)
        return fail("auth providers: " + ran.error());
    // A service that cannot be asked offers nothing; the page shows the e-mail sign-in only.
    const api::ProviderFlags flags = offered && *offered ? **offered : api::ProviderFlags{};
    nlohmann::ordered_json answer;
    answer["google"] = flags.google && google_configured;
    answer["apple"] = flags.apple;
    return answer;
}

Reply auth_google_available(AppState& state, const nlohmann::json&) {
    return nlohmann::ordered_json(google_auth::configured(state.google_client));
}

Reply auth_google(AppState& state, const nlohmann::json&) {
    auto client = state.google_client;
    auto api = state.api;
    auto device = api::device_name();
    return browser_sign_in(state, "google sign-in", SignInMethod::Google, [&]() -> api::ApiResult<api::Me> {
        auto id_token = google_auth::sign_in(client, kBrowserSignInLimit);
        if (!id_token) return api::api_fail(id_token.error());
        return api->google_sign_in(*id_token, device);
    });
}

Reply auth_apple(AppState& state, const nlohmann::json&) {
    auto api = state.api;
    const std::string base = api->base();
    auto device = api::device_name();
    return browser_sign_in(state, "apple sign-in", SignInMethod::Apple, [&]() -> api::ApiResult<api::Me> {
        auto handoff = apple_auth::sign_in(base, kBrowserSignInLimit);
        if (!handoff) return api::api_fail(handoff.error());
        return api->apple_exchange(*handoff, device);
    });
}

Reply auth_logout(AppState& state, const nlohmann::json&) {
    state.api->logout();
    clear_local_data(state);
    // Without a data folder the new id lasts for the run: nothing is written
    // to the current folder.
    const std::string anonymous_id =
        state.data_dir ? settings::reset_anonymous_id(*state.data_dir) : settings::new_anonymous_id();
    if (state.telemetry) {
        state.telemetry->set_anonymous(anonymous_id);
        state.telemetry->set_base("plan", "free");
    }
    return nlohmann::ordered_json(nullptr);
}

}  // namespace lorva::lib
