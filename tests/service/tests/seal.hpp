// Seals a provider key the way the client does ("LBK1" envelope: X25519,
// HKDF-SHA256 without salt, AES-256-GCM with "LBK1" as additional data), so
// that the test service's unsealing can be checked independently.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace lorva::test_service::testing {

// Builds one sealed envelope in a single pass. A fresh X25519 key pair is agreed with
// server_public, HKDF turns the shared secret into an AES-256 key, and GCM encrypts key_text under
// a random nonce. The result is binary. Both keys and nonce are new on each call, so tests must
// unseal the result rather than compare two envelopes. Any failing OpenSSL step throws, and the
// smart pointers free what was already made.
inline std::string seal_for_test(const std::string& server_public, const std::string& key_text) {
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    auto check = [](bool ok) {
        if (!ok) throw std::runtime_error("seal_for_test: OpenSSL failed");
    };
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    check(kctx && EVP_PKEY_keygen_init(kctx.get()) == 1 && EVP_PKEY_keygen(kctx.get(), &raw) == 1);
    // Takes ownership of the raw pointer that keygen filled in, so later throws still free the
    // key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> eph(raw, EVP_PKEY_free);
    std::string eph_pub(32, '\0');
    std::size_t len = 32;
    check(EVP_PKEY_get_raw_public_key(eph.get(), reinterpret_cast<unsigned char*>(eph_pub.data()), &len) == 1);

    // A server_public that is not 32 raw bytes gives a null peer, which the check before the
    // derivation turns into an exception.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(server_public), server_public.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> dctx(EVP_PKEY_CTX_new(eph.get(), nullptr),
                                                                     EVP_PKEY_CTX_free);
    std::string shared(32, '\0');
    len = 32;
    check(peer && dctx && EVP_PKEY_derive_init(dctx.get()) == 1 &&
          EVP_PKEY_derive_set_peer(dctx.get(), peer.get()) == 1 &&
          EVP_PKEY_derive(dctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) == 1);

    // Binds the AES key to both public keys: 4 + 32 + 32 = 68 bytes, in this order. The unsealing
    // side must build the same bytes or the tag will not match.
    std::string info = "LBK1" + eph_pub + server_public;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> hctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                     EVP_PKEY_CTX_free);
    std::string aes_key(32, '\0');
    len = 32;
    check(hctx && EVP_PKEY_derive_init(hctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(hctx.get(), EVP_sha256()) == 1 &&
          EVP_PKEY_CTX_set1_hkdf_key(hctx.get(), u(shared), 32) == 1 &&
          EVP_PKEY_CTX_add1_hkdf_info(hctx.get(), u(info), static_cast<int>(info.size())) == 1 &&
          EVP_PKEY_derive(hctx.get(), reinterpret_cast<unsigned char*>(aes_key.data()), &len) == 1);

    std::string nonce(12, '\0');
    check(RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12) == 1);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string ct(key_text.size(), '\0'), tag(16, '\0');
    int out = 0;
    const std::string aad = "LBK1";
    // The order matters: choose the cipher, set the nonce length, then give key and nonce. The
    // update without an output buffer feeds the additional data, and the next one overwrites out
    // with the ciphertext length.
    check(c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
          EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
          EVP_EncryptInit_ex(c.get(), nullptr, nullptr, u(aes_key), u(nonce)) == 1 &&
          EVP_EncryptUpdate(c.get(), nullptr, &out, u(aad), 4) == 1 &&
          EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(ct.data()), &out, u(key_text),
                            static_cast<int>(key_text.size())) == 1 &&
          EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(ct.data()) + out, &out) == 1 &&
          EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1);
    // The fixed parts take 4 + 32 + 12 + 16 = 64 bytes, so a 10-byte key gives 74 bytes.
    return "LBK1" + eph_pub + nonce + ct + tag;
}

}  // namespace lorva::test_service::testing
