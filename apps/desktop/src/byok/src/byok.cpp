#include "lorva/byok/byok.hpp"

#include <algorithm>

#include "lorva/api/json_read.hpp"
#include "lorva/log.hpp"
#include "lorva/utf8.hpp"

namespace lorva::byok {
namespace {

constexpr std::string_view kTarget = "byok";
constexpr std::size_t kMaxKeyChars = 512;

ByokKey row_from(const nlohmann::json& record, std::string provider) {
    return ByokKey{std::move(provider), api::string_member(record, "hint").value_or(""), true, false,
                   api::string_member(record, "updated_at").value_or("")};
}

std::string to_text(const api::ApiError& e) { return e.text; }

}  // namespace

bool is_known(std::string_view provider) {
    return std::ranges::find(kProviders, provider) != kProviders.end();
}

nlohmann::ordered_json to_page_json(const ByokKey& key) {
    nlohmann::ordered_json j;
    j["provider"] = key.provider;
    j["hint"] = key.hint;
    j["proxy"] = key.proxy;
    j["local"] = key.local;
    j["updatedAt"] = key.updated_at;
    return j;
}

bool Keychain::keychain_has(std::string_view provider) {
    auto item = store_->lookup(kService, provider);
    return item && item.value.has_value();
}

Status Keychain::keychain_set(std::string_view provider, std::string_view key) {
    auto written = store_->store(kService, provider, "Lorva provider key (" + std::string(provider) + ")", key);
    if (written) return {};
    if (written.error->kind == secrets::SecretError::Kind::Unavailable) return fail("system keyring: " + written.error->text);
    return fail("keychain write for " + std::string(provider) + ": " + written.error->text);
}

void Keychain::keychain_delete(std::string_view provider) { store_->clear(kService, provider); }

void Keychain::remove_all() {
    for (auto provider : kProviders) keychain_delete(provider);
}

}  // namespace lorva::byok

namespace lorva::api {

ApiResult<std::string> ApiClient::byok_pubkey() {
    auto answer = authed("GET", "/byok/pubkey");
    if (!answer) return std::unexpected(answer.error());
    auto alg = string_member(*answer, "alg").value_or("");
    if (alg != byok::kEnvelopeAlg) return api::api_fail("this server uses an envelope this build does not speak (" + alg + ")");
    auto key = api::string_member(*answer, "public_key");
    if (!key || key->empty()) return api::api_fail("server returned no BYOK public key");
    return *key;
}

ApiResult<std::vector<byok::ByokKey>> ApiClient::byok_list() {
    auto answer = authed("GET", "/byok/keys");
    if (!answer) return std::unexpected(answer.error());
    std::vector<byok::ByokKey> rows;
    if (answer->is_object() && answer->contains("keys") && (*answer)["keys"].is_array())
        for (const auto& record : (*answer)["keys"])
            rows.push_back(byok::row_from(record, api::string_member(record, "provider").value_or("")));
    return rows;
}

ApiResult<byok::ByokKey> ApiClient::byok_put(std::string_view provider, const std::string& ciphertext) {
    auto answer = authed("PUT", "/byok/keys", nlohmann::json{{"provider", provider}, {"ciphertext", ciphertext}});
    if (!answer) return std::unexpected(answer.error());
    return byok::row_from(*answer, std::string(provider));
}

ApiResult<void> ApiClient::byok_delete(std::string_view provider) {
    auto segment = path_segment(provider);
    if (!segment) return std::unexpected(segment.error());
    auto answer = authed("DELETE", "/byok/keys/" + *segment);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

}  // namespace lorva::api

namespace lorva::byok {

Result<nlohmann::ordered_json> byok_list(api::ApiClient& api, Keychain& keychain) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    if (!api.is_signed_in()) return out;
    auto rows = api.byok_list();
    if (!rows) return fail(to_text(rows.error()));
    for (auto& row : *rows) row.local = keychain.keychain_has(row.provider);
    for (auto provider : kProviders) {
        bool listed = std::ranges::any_of(*rows, [&](const ByokKey& r) { return r.provider == provider; });
        if (!listed && keychain.keychain_has(provider)) rows->push_back(ByokKey{std::string(provider), "", false, true, ""});
    }
    std::ranges::stable_sort(*rows, [](const ByokKey& a, const ByokKey& b) { return a.provider < b.provider; });
    for (const auto& row : *rows) out.push_back(to_page_json(row));
    return out;
}

Result<nlohmann::ordered_json> byok_set_key(api::ApiClient& api, Keychain& keychain, std::string_view provider,
                                            std::string key) {
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { secrets::wipe(s); }
    } wipe_key{key};

    if (!is_known(provider)) return fail("unknown provider " + std::string(provider));
    const std::string_view trimmed = utf8::trim(key);
    if (trimmed.empty()) return fail("the key is empty");
    if (utf8::count(trimmed) > kMaxKeyChars) return fail("that does not look like a provider key (over 512 characters)");
    if (!api.is_signed_in()) return fail("sign in first: the key is stored against your account");
    if (auto stored = keychain.keychain_set(provider, trimmed); !stored) return fail(stored.error());

    auto public_key = api.byok_pubkey();
    if (!public_key) return fail(to_text(public_key.error()));
    auto envelope = seal(*public_key, trimmed);
    if (!envelope) return fail(envelope.error());
    auto row = api.byok_put(provider, *envelope);
    if (!row) {
        log::warn(kTarget, "byok: server did not accept the sealed key",
                  {{"provider", std::string(provider)}, {"error", row.error().text}});
        return fail(to_text(row.error()));
    }
    log::info(kTarget, "byok key configured", {{"provider", std::string(provider)}});
    return to_page_json(*row);
}

Result<nlohmann::ordered_json> byok_delete_key(api::ApiClient& api, Keychain& keychain, std::string_view provider) {
    if (!is_known(provider)) return fail("unknown provider " + std::string(provider));
    keychain.keychain_delete(provider);
    if (api.is_signed_in()) {
        if (auto removed = api.byok_delete(provider); !removed)
            log::warn(kTarget, "byok: server delete failed",
                      {{"provider", std::string(provider)}, {"error", removed.error().text}});
    }
    return nullptr;
}

}  // namespace lorva::byok
