// Keys of outside language-model and translation providers that the user
// brings: their keyring items (service "me.lorva.desktop.byok", account =
// provider) and the envelope that seals a key to the service's public key so
// that only the service can open it. The key text is never logged and never
// leaves the machine unsealed; copies are wiped after use. The service's side
// (listing, upload, removal) is `ApiClient`'s (lorva/api/provider_keys.hpp).
//
// All functions block (keyring) and are safe from any thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/error.hpp"
#include "lorva/secrets/secret_store.hpp"

namespace lorva::byok {

inline constexpr std::string_view kService = "me.lorva.desktop.byok";
inline constexpr std::array<std::string_view, 5> kProviders = {"anthropic", "deepl", "gemini", "groq", "openai"};

bool is_known(std::string_view provider);

// Keyring items of provider keys.
class Keychain {
public:
    explicit Keychain(std::shared_ptr<secrets::SecretStore> store) : store_(std::move(store)) {}
    bool keychain_has(std::string_view provider);
    // Errors: "system keyring: {error}" when the item cannot be addressed,
    // "keychain write for {provider}: {error}" when the write fails.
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

}  // namespace lorva::byok
