// The service's side of provider-key sealing: an X25519 key pair and the
// opening of "LBK1" envelopes (X25519, HKDF-SHA256, AES-256-GCM).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorva::test_service {

inline constexpr std::string_view kByokAlg = "x25519-hkdf-sha256-aes256gcm";

struct KeyPair {
    std::string private_key;  // 32 raw bytes
    std::string public_key;   // 32 raw bytes
};

KeyPair x25519_generate();

// Opens an envelope (raw bytes, not base64); nullopt when it is malformed or
// does not authenticate.
std::optional<std::string> unseal(const KeyPair& service, std::string_view envelope);

}  // namespace lorva::test_service
