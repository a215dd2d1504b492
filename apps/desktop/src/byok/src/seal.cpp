// The sealed envelope: "LBK1" | ephemeral X25519 public key | nonce |
// AES-256-GCM ciphertext | tag, with the AES key derived by HKDF-SHA256 from
// the shared secret and both public keys.
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cctype>
#include <memory>

#include "lorva/byok/byok.hpp"
#include "lorva/utf8.hpp"

namespace lorva::byok {
namespace {

// These four bytes serve three times: at the front of the envelope, in the HKDF info and as
// authenticated data. Whoever opens an envelope needs the same value in all three.
constexpr std::string_view kTag = "LBK1";

// The deleters let unique_ptr free the OpenSSL objects on each early return.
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

// Wipes on every way out of the scope. Keep `bytes` at its first size: growing it could move the
// text and leave the old buffer unwiped.
struct Wiped {
    std::string bytes;
    ~Wiped() { secrets::wipe(bytes); }
};

// True only when exactly `out_len` bytes were derived. These OpenSSL calls report failure as zero
// or a negative number, hence the `<= 0` tests.
bool hkdf_sha256(std::string_view ikm, std::string_view info, unsigned char* out, std::size_t out_len) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0) return false;
    if (EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0) return false;
    // No salt: HKDF then uses a salt of hash-length zero bytes.
    if (EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(ikm.data()),
                                   static_cast<int>(ikm.size())) <= 0)
        return false;
    if (EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) <= 0)
        return false;
    // Goes in as the room in `out` and comes back as the number of bytes written.
    std::size_t len = out_len;
    return EVP_PKEY_derive(ctx.get(), out, &len) > 0 && len == out_len;
}

}  // namespace

// Agrees on a secret between a one-time key pair and the server's key, derives an AES key from it
// and encrypts `key`. The one-time private half is wiped on return, so the caller cannot reopen
// the envelope. `key` is only read; wiping it stays with its owner.
Result<std::string> seal(std::string_view server_public_key_b64, std::string_view key) {
    // The decoder accepts no white space: 32 bytes make 44 characters, and a trailing line feed
    // would make 45, which is not a multiple of 4.
    auto server_raw = base64_decode(utf8::trim(server_public_key_b64));
    if (!server_raw) return fail("server public key is not base64");
    if (server_raw->size() != 32) return fail("server public key is not 32 bytes");

    Pkey server(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(server_raw->data()), 32));
    if (!server) return fail("server public key is not usable");

    // A fresh ephemeral key for this one envelope.
    Wiped ephemeral_secret{std::string(32, '\0')};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(ephemeral_secret.bytes.data()), 32) != 1)
        return fail("no secure random source");
    Pkey ephemeral(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(ephemeral_secret.bytes.data()),
                                                32));
    if (!ephemeral) return fail("aes-gcm seal");
    std::string ephemeral_public(32, '\0');
    std::size_t public_len = 32;
    if (EVP_PKEY_get_raw_public_key(ephemeral.get(), reinterpret_cast<unsigned char*>(ephemeral_public.data()),
                                    &public_len) != 1)
        return fail("aes-gcm seal");

    // OpenSSL refuses a shared secret of all zeros, which is what a
    // low-order public key yields.
    Wiped shared{std::string(32, '\0')};
    {
        PkeyCtx ctx(EVP_PKEY_CTX_new(ephemeral.get(), nullptr));
        std::size_t shared_len = 32;
        if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), server.get()) <= 0 ||
            EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.bytes.data()), &shared_len) <= 0 ||
            shared_len != 32)
            return fail("server public key is not usable");
    }

    // The order is part of the format, 4 + 32 + 32 = 68 bytes. The opener has to build the same
    // string, taking the ephemeral key from the envelope, or it derives another AES key.
    std::string info = std::string(kTag) + ephemeral_public + *server_raw;
    Wiped aes_key{std::string(32, '\0')};
    if (!hkdf_sha256(shared.bytes, info, reinterpret_cast<unsigned char*>(aes_key.bytes.data()), 32))
        return fail("aes-gcm seal");

    std::string nonce(12, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12) != 1) return fail("no secure random source");

    std::string envelope;
    // 64 is tag 4, public key 32, nonce 12 and GCM tag 16. A 40-byte key gives a body at 48, a GCM
    // tag at 88 and 104 bytes in all.
    envelope.reserve(64 + key.size());
    envelope.append(kTag).append(ephemeral_public).append(nonce);
    const std::size_t body_at = envelope.size();
    envelope.resize(body_at + key.size() + 16);
    // Taken after the last resize, since a resize may move the buffer.
    auto* out = reinterpret_cast<unsigned char*>(envelope.data());

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: cipher, nonce length, then key and nonce. The update without an output
    // buffer feeds kTag as authenticated data, which has to come before the text. GCM adds no
    // padding, so the body is as long as `key` and the GCM tag follows it directly.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(aes_key.bytes.data()),
                                 reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kTag.data()),
                                static_cast<int>(kTag.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out + body_at, &len, reinterpret_cast<const unsigned char*>(key.data()),
                                static_cast<int>(key.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out + body_at + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out + body_at + key.size()) == 1;
    if (!ok) {
        secrets::wipe(envelope);
        return fail("aes-gcm seal");
    }
    auto encoded = base64_encode(envelope);
    secrets::wipe(envelope);
    return encoded;
}

std::string base64_encode(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter than two
    // bytes. The uint8_t casts keep bytes above 127 from spreading their sign bit.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    // One or two bytes may remain. "M" (0x4D) gives the digits 19 and 16, so "TQ=="; "Ma" gives
    // "TWE=".
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Empty text decodes to an empty string, not to nullopt, so callers have to check the length
// themselves.
std::optional<std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is looked for in the last group alone; an '=' elsewhere reaches value() and is
        // refused, as in "TQ=A".
        if (last) pad = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded places count as zero digits. "TQ==" gives v = 0x4D0000 and decodes to "M";
            // "TR==" gives 0x4D1000, whose leftover bits get it refused below.
            int d = k >= 4 - pad ? 0 : value(text[i + k]);
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // Unused bits of a padded group must be zero.
        if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace lorva::byok
