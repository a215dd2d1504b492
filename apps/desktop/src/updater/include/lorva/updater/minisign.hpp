// Checking a minisign signature with OpenSSL: Ed25519 over the file itself
// (legacy "Ed") or over its BLAKE2b-512 digest (prehashed "ED"), the key id
// of the signature equal to the public key's, and the global signature over
// the signature and its trusted comment. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lorva/error.hpp"

namespace lorva::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The text of a minisign public key: the file as `minisign -G` writes it
// (an untrusted comment line, then the base64 line), or the base64 line
// alone. Fails with "update public key: …".
Result<PublicKey> parse_public_key(std::string_view text);

// Verifies `signature_text` (the .minisig file as `minisign -S` writes it)
// for `data` against `key`, and gives its trusted comment. Fails with
// "update signature: …" naming what did not match.
Result<std::string> verify(const PublicKey& key, std::string_view signature_text, std::string_view data);

}  // namespace lorva::updater
