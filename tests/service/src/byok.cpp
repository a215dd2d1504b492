/*
 * Generates the service's X25519 key pair and opens envelopes sealed to its public key. unseal
 * cuts the envelope into its fixed fields, combines the service's private key with the sender's
 * ephemeral public key, and runs the shared secret through hkdf_sha256 to get the AES key. AES-GCM
 * then decrypts and authenticates the text. Nothing is shared between calls, and OpenSSL objects
 * are held in owning pointers so that the early returns release them.
 */
#include "byok.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <stdexcept>

namespace lorva::test_service {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Converts the pointer without copying; the viewed data must outlive the call, and the length has
// to be passed separately.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// No salt is set, so the sealing side must derive without one too. The 32 bytes of output are the
// size of an AES-256 key.
std::optional<std::string> hkdf_sha256(std::string_view ikm, std::string_view info) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    std::string out(32, '\0');
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(ikm), static_cast<int>(ikm.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32)
        return std::nullopt;
    return out;
}

}  // namespace

// Failure to generate throws, unlike unseal, which reports a bad envelope as nullopt.
KeyPair x25519_generate() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throw std::runtime_error("x25519 keygen failed");
    Pkey key(raw);
    KeyPair pair{std::string(32, '\0'), std::string(32, '\0')};
    std::size_t len = 32;
    EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.private_key.data()), &len);
    // OpenSSL reads len as the buffer's capacity and overwrites it with the bytes written, so it
    // is set again for the second call.
    len = 32;
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.public_key.data()), &len);
    return pair;
}

std::optional<std::string> unseal(const KeyPair& service, std::string_view envelope) {
    constexpr std::size_t kHeader = 4 + 32 + 12, kTag = 16;
    // The size test keeps the substr calls below in range. A 70-byte envelope has a 48-byte
    // header, 6 bytes of ciphertext and a 16-byte tag; at exactly 64 bytes the ciphertext is
    // empty.
    if (envelope.size() < kHeader + kTag || envelope.substr(0, 4) != "LBK1") return std::nullopt;
    auto eph = envelope.substr(4, 32);
    auto nonce = envelope.substr(36, 12);
    auto ciphertext = envelope.substr(kHeader, envelope.size() - kHeader - kTag);
    auto tag = envelope.substr(envelope.size() - kTag);

    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(service.private_key), 32));
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(eph), 32));
    if (!own || !peer) return std::nullopt;
    PkeyCtx derive(EVP_PKEY_CTX_new(own.get(), nullptr));
    std::string shared(32, '\0');
    std::size_t len = shared.size();
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 || EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(derive.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) != 1 || len != 32)
        return std::nullopt;

    // Ties the AES key to both public keys. The sealing side must join the same parts in the same
    // order, or the tag will not match.
    std::string info = "LBK1";
    info.append(eph).append(service.public_key);
    auto key = hkdf_sha256(shared, info);
    if (!key) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string plain(ciphertext.size(), '\0');
    int out_len = 0, final_len = 0;
    // The order is fixed: cipher, nonce length, then key and nonce. The update with a null output
    // feeds "LBK1" as authenticated data. The tag must be set before the final call, which
    // verifies it; until that succeeds, plain is unverified and is not returned.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &out_len, bytes("LBK1"), 4) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out_len, bytes(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<unsigned char*>(bytes(tag))) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + out_len, &final_len) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace lorva::test_service
