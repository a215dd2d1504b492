/*
 * Fetches the service's public key for provider keys, and lists, stores and deletes those keys.
 * Only ciphertext goes out through byok_put, so the caller must encrypt beforehand, with the key
 * that byok_pubkey returns. What comes back for a stored key is a hint and a date, which
 * to_page_json writes in a fixed member order.
 */
#include "lorva/api/provider_keys.hpp"

#include "lorva/api/client.hpp"
#include "lorva/api/json_read.hpp"

namespace lorva::api {

// The provider is passed in because byok_put already knows it, while byok_list takes it from the
// record. Both flags are constants here and do not depend on the record.
ByokKey byok_key_from_server(const nlohmann::json& record, std::string provider) {
    return ByokKey{std::move(provider), string_member(record, "hint").value_or(""), true, false,
                   string_member(record, "updated_at").value_or("")};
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

ApiResult<std::string> ApiClient::byok_pubkey() {
    auto answer = authed("GET", "/byok/pubkey");
    if (!answer) return std::unexpected(answer.error());
    auto alg = string_member(*answer, "alg").value_or("");
    // Checked before the key is looked at, so a key meant for another envelope is never returned.
    // An absent alg is compared as an empty string.
    if (alg != kEnvelopeAlg) return api_fail("this server uses an envelope this build does not speak (" + alg + ")");
    auto key = string_member(*answer, "public_key");
    if (!key || key->empty()) return api_fail("server returned no BYOK public key");
    return *key;
}

ApiResult<std::vector<ByokKey>> ApiClient::byok_list() {
    auto answer = authed("GET", "/byok/keys");
    if (!answer) return std::unexpected(answer.error());
    std::vector<ByokKey> rows;
    // An answer of another shape gives an empty list, not an error.
    if (answer->is_object() && answer->contains("keys") && (*answer)["keys"].is_array())
        for (const auto& record : (*answer)["keys"])
            rows.push_back(byok_key_from_server(record, string_member(record, "provider").value_or("")));
    return rows;
}

ApiResult<ByokKey> ApiClient::byok_put(std::string_view provider, const std::string& ciphertext) {
    auto answer = authed("PUT", "/byok/keys", nlohmann::json{{"provider", provider}, {"ciphertext", ciphertext}});
    if (!answer) return std::unexpected(answer.error());
    return byok_key_from_server(*answer, std::string(provider));
}

ApiResult<void> ApiClient::byok_delete(std::string_view provider) {
    auto segment = path_segment(provider);
    if (!segment) return std::unexpected(segment.error());
    auto answer = authed("DELETE", "/byok/keys/" + *segment);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

}  // namespace lorva::api
