// Provider keys as the service lists them: the row the pages show and its
// mapping from the service's JSON. The requests are methods of `ApiClient`
// (defined in provider_keys.cpp); the keyring items and the sealing are the
// byok module's.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lorva::api {

// The only envelope this build seals provider keys in; a service that names
// another one is refused before anything is uploaded.
inline constexpr std::string_view kEnvelopeAlg = "x25519-hkdf-sha256-aes256gcm";

// One row of the provider-key list.
struct ByokKey {
    std::string provider;
    std::string hint;
    bool proxy = false;  // the service holds the key
    bool local = false;  // a keyring item exists here
    std::string updated_at;
    bool operator==(const ByokKey&) const = default;
};

// A row the service holds: `hint` and `updated_at` from its record (empty
// when missing or not text), proxy true, local false.
ByokKey byok_key_from_server(const nlohmann::json& record, std::string provider);
// For the pages: provider, hint, proxy, local, updatedAt.
nlohmann::ordered_json to_page_json(const ByokKey& key);

}  // namespace lorva::api
