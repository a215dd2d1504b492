/*
 * Decodes minisign's text formats and checks their Ed25519 signatures through OpenSSL. Both entry
 * points split the text into lines, decode the base64 ones and insist on exact sizes before
 * cutting out fields at fixed offsets. Verification then goes from the cheap checks of layout,
 * algorithm and key id to the signature over the data, and last to the one over the trusted
 * comment, which is returned only when both hold.
 */
#include "lorva/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lorva/byok/byok.hpp"
#include "lorva/utf8.hpp"

namespace lorva::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends with the space, so what follows the prefix is exactly the signed comment.
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines are views into the text, which must outlive them. A carriage return before the newline
// is dropped, as are blank lines at the end, so callers can demand an exact line count.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && utf8::trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

// Reads N bytes without looking at the length, so callers must check the size first.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

bool ed25519_verify(const PublicKey& key, std::string_view signature, std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx) return false;
    // No digest is named because Ed25519 does its own hashing; OpenSSL then takes the whole
    // message in a single call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Compared with 1 because OpenSSL reports some errors as negative values, which would
    // otherwise count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
    if (lines.size() != 1) return fail("update public key: expected one base64 line");
    auto raw = byok::base64_decode(utf8::trim(lines.front()));
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
    if (!raw || raw->size() != 42) return fail("update public key: not a minisign public key");
    if (raw->substr(0, 2) != "Ed") return fail("update public key: unknown algorithm");
    PublicKey key;
    copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_text, std::string_view data) {
    auto lines = lines_of(signature_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("update signature: not a minisign signature");
    auto signature = byok::base64_decode(utf8::trim(lines[1]));
    auto global = byok::base64_decode(utf8::trim(lines[3]));
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is a bare 64.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return fail("update signature: not a minisign signature");
    const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") return fail("update signature: unknown algorithm");
    if (!std::equal(key.key_id.begin(), key.key_id.end(),
                    reinterpret_cast<const std::uint8_t*>(signature->data() + 2)))
        return fail("update signature: made with another key");
    const std::string_view ed_signature = std::string_view(*signature).substr(10, 64);

    // Stays empty for "Ed", which makes the check below use the data itself.
    std::optional<std::string> digest;
    if (algorithm == "ED") {
        digest = blake2b512(data);
        if (!digest) return fail("update signature: BLAKE2b-512 is not available");
    }
    if (!ed25519_verify(key, ed_signature, digest ? std::string_view(*digest) : data))
        return fail("update signature: the bundle does not match its signature");

    // Not trimmed, since the global signature covers these bytes as they stand.
    const std::string trusted(lines[2].substr(kTrusted.size()));
    // Covers the 64 signature bytes followed by the comment, which ties the comment to this one
    // bundle: it cannot be moved to another signature.
    if (!ed25519_verify(key, *global, std::string(ed_signature) + trusted))
        return fail("update signature: the trusted comment does not match its signature");
    return trusted;
}

}  // namespace lorva::updater
