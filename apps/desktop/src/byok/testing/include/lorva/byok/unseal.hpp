// The service's side of the envelope, for tests: opens an "LBK1" envelope
// with the service's X25519 private key.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <optional>
#include <string>

namespace lorva::byok::testing {

// A fresh X25519 key pair for each object, held as raw 32-byte strings. The halves must stay
// together: unseal takes the shared secret from the private one and mixes the public one into the
// key derivation.
struct ServiceKey {
    std::string private_raw = std::string(32, '\0');
    std::string public_raw = std::string(32, '\0');
    ServiceKey() {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        // n carries the buffer's capacity in and the written length out, so it is set again before
        // the second call.
        std::size_t n = 32;
        EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(private_raw.data()), &n);
        n = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(public_raw.data()), &n);
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
    }
};

inline std::optional<std::string> unseal(const ServiceKey& service, const std::string& envelope) {
    // Version 4, ephemeral key 32, nonce 12 and tag 16 make 64 bytes, the size with an empty body.
    // This check comes first because size() - 64 below would wrap around for a shorter input. An
    // 82-byte envelope has its body at bytes 48 to 65 and its tag at 66 to 81.
    if (envelope.size() < 64 || envelope.compare(0, 4, "LBK1") != 0) return std::nullopt;
    const std::string ephemeral = envelope.substr(4, 32), nonce = envelope.substr(36, 12);
    const std::string body = envelope.substr(48, envelope.size() - 64), tag = envelope.substr(envelope.size() - 16);
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

    EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(service.private_raw), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(ephemeral), 32);
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(priv, nullptr);
    unsigned char shared[32];
    std::size_t shared_len = 32;
    // The chain stops at the first failure, so a null peer is never used; the frees below run
    // either way.
    bool ok = peer && EVP_PKEY_derive_init(dctx) > 0 && EVP_PKEY_derive_set_peer(dctx, peer) > 0 &&
              EVP_PKEY_derive(dctx, shared, &shared_len) > 0;
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(priv);
    if (!ok) return std::nullopt;

    // These 68 bytes tie the AES key to both public keys. A different order or content gives a
    // different key, and the tag check then fails.
    const std::string info = "LBK1" + ephemeral + service.public_raw;
    unsigned char aes_key[32];
    std::size_t key_len = 32;
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    ok = EVP_PKEY_derive_init(kctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(kctx, EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_key(kctx, shared, 32) > 0 &&
         EVP_PKEY_CTX_add1_hkdf_info(kctx, u(info), static_cast<int>(info.size())) > 0 &&
         EVP_PKEY_derive(kctx, aes_key, &key_len) > 0;
    EVP_PKEY_CTX_free(kctx);
    if (!ok) return std::nullopt;

    std::string plain(body.size(), '\0');
    int len = 0, fin = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // The order matters to GCM: nonce length before the nonce, the version as associated data
    // (null output) before the body, the tag before the final call. Only that final call verifies
    // the tag, so plain must not be returned until it has succeeded.
    ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
         EVP_DecryptInit_ex(c, nullptr, nullptr, aes_key, u(nonce)) == 1 &&
         EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>("LBK1"), 4) == 1 &&
         EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &len, u(body),
                           static_cast<int>(body.size())) == 1 &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data())) == 1 &&
         EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return std::nullopt;
    return plain;
}

}  // namespace lorva::byok::testing
