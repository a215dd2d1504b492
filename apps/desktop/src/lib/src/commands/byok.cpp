#include "lorva/lib/commands/byok.hpp"

#include <algorithm>

#include "lorva/api/provider_keys.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/log.hpp"
#include "lorva/utf8.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kTarget = "byok";
constexpr std::size_t kMaxKeyChars = 512;

}  // namespace

Reply byok_list(AppState& state, const json&) {
    ordered_json out = ordered_json::array();
    if (!state.api->is_signed_in()) return out;
    auto rows = state.api->byok_list();
    if (!rows) return fail(rows.error().text);
    auto& keychain = *state.keychain;
    for (auto& row : *rows) row.local = keychain.keychain_has(row.provider);
    for (auto provider : byok::kProviders) {
        bool listed = std::ranges::any_of(*rows, [&](const api::ByokKey& r) { return r.provider == provider; });
        if (!listed && keychain.keychain_has(provider))
            rows->push_back(api::ByokKey{std::string(provider), "", false, true, ""});
    }
    std::ranges::stable_sort(*rows, [](const api::ByokKey& a, const api::ByokKey& b) { return a.provider < b.provider; });
    for (const auto& row : *rows) out.push_back(api::to_page_json(row));
    return out;
}

Reply byok_set_key(AppState& state, const json& args) {
    Args a("byok_set_key", args);
    auto provider = a.text("provider");
    if (!provider) return fail(provider.error());
    auto key = a.text("key");
    if (!key) return fail(key.error());
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { secrets::wipe(s); }
    } wipe_key{*key};

    if (!byok::is_known(*provider)) return fail("unknown provider " + *provider);
    const std::string_view trimmed = utf8::trim(*key);
    if (trimmed.empty()) return fail("the key is empty");
    if (utf8::count(trimmed) > kMaxKeyChars) return fail("that does not look like a provider key (over 512 characters)");
    auto& api = *state.api;
    if (!api.is_signed_in()) return fail("sign in first: the key is stored against your account");
    if (auto stored = state.keychain->keychain_set(*provider, trimmed); !stored) return fail(stored.error());

    auto public_key = api.byok_pubkey();
    if (!public_key) return fail(public_key.error().text);
    auto envelope = byok::seal(*public_key, trimmed);
    if (!envelope) return fail(envelope.error());
    auto row = api.byok_put(*provider, *envelope);
    if (!row) {
        log::warn(kTarget, "byok: server did not accept the sealed key",
                  {{"provider", *provider}, {"error", row.error().text}});
        return fail(row.error().text);
    }
    log::info(kTarget, "byok key configured", {{"provider", *provider}});
    // The key went into the keyring above: the row says so, as the list will.
    row->local = state.keychain->keychain_has(*provider);
    return api::to_page_json(*row);
}

Reply byok_delete_key(AppState& state, const json& args) {
    auto provider = Args("byok_delete_key", args).text("provider");
    if (!provider) return fail(provider.error());
    if (!byok::is_known(*provider)) return fail("unknown provider " + *provider);
    state.keychain->keychain_delete(*provider);
    if (state.api->is_signed_in()) {
        if (auto removed = state.api->byok_delete(*provider); !removed)
            log::warn(kTarget, "byok: server delete failed", {{"provider", *provider}, {"error", removed.error().text}});
    }
    return ordered_json(nullptr);
}

}  // namespace lorva::lib
