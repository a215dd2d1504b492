// Keys of outside language-model and translation providers that the user
// brings. A key lives in the system keyring (service "me.lorva.desktop.byok",
// account = provider) and, sealed to the service's public key so that only
// the service can open it, at the service. The key text is never logged and
// never leaves the machine unsealed; copies are wiped after use.
//
// All functions block (keyring and HTTP) and are safe from any thread; the
// command bodies run as tasks of the shell.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/api/client.hpp"
#include "lorva/error.hpp"
#include "lorva/secrets/secret_store.hpp"

namespace lorva::byok {

inline constexpr std::string_view kService = "me.lorva.desktop.byok";
inline constexpr std::array<std::string_view, 5> kProviders = {"anthropic", "deepl", "gemini", "groq", "openai"};
inline constexpr std::string_view kEnvelopeAlg = "x25519-hkdf-sha256-aes256gcm";

bool is_known(std::string_view provider);

// One row of the provider-key list.
struct ByokKey {
    std::string provider;
    std::string hint;
    bool proxy = false;  // the service holds the key
    bool local = false;  // a keyring item exists here
    std::string updated_at;
    bool operator==(const ByokKey&) const = default;
};
nlohmann::ordered_json to_page_json(const ByokKey& key);

// Keyring items of provider keys.
class Keychain {
public:
    explicit Keychain(std::shared_ptr<secrets::SecretStore> store) : store_(std::move(store)) {}
    bool keychain_has(std::string_view provider);
    Status keychain_set(std::string_view provider, std::string_view key);
    void keychain_delete(std::string_view provider);  // every failure ignored
    void remove_all();                       // sign-out: every known provider

private:
    std::shared_ptr<secrets::SecretStore> store_;
};

// The "LBK1" envelope of `key` sealed to the service's X25519 public key
// (standard base64), in standard base64.
Result<std::string> seal(std::string_view server_public_key_b64, std::string_view key);

// Standard base64 (RFC 4648, padded); the decoder is strict: padding only
// where it belongs and unused trailing bits zero.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// The service calls are methods of `ApiClient` (byok_pubkey, byok_list,
// byok_put, byok_delete), defined with this module.

// Command bodies, named as the commands.
Result<nlohmann::ordered_json> byok_list(api::ApiClient& api, Keychain& keychain);
Result<nlohmann::ordered_json> byok_set_key(api::ApiClient& api, Keychain& keychain, std::string_view provider,
                                            std::string key);
Result<nlohmann::ordered_json> byok_delete_key(api::ApiClient& api, Keychain& keychain, std::string_view provider);

}  // namespace lorva::byok
