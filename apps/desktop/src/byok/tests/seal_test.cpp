/*
 * Tests sealing against the matching unseal helper, then the inputs that seal and the base64
 * decoder must refuse. A fresh service key pair is made for the round trip, its public half goes
 * through base64 into seal, and the decoded result is opened with the private half. The refusals
 * compare exact error texts, so rewording an error breaks them.
 */
#include <gtest/gtest.h>

#include "lorva/byok/byok.hpp"
#include "lorva/byok/unseal.hpp"

namespace lorva::byok {
namespace {

TEST(Seal, ServiceOpensItAndAnyChangedByteFails) {
    testing::ServiceKey service;
    const std::string key = "sk-test-0123456789";
    // The spaces and the newline around the key show that seal accepts surrounding whitespace.
    auto sealed = seal("  " + base64_encode(service.public_raw) + "\n", key);
    ASSERT_TRUE(sealed) << sealed.error();
    auto envelope = base64_decode(*sealed);
    ASSERT_TRUE(envelope);
    // The 18-byte key gives 82 bytes: the body is as long as the plaintext, without padding.
    EXPECT_EQ(envelope->size(), 64 + key.size());
    EXPECT_EQ(envelope->substr(0, 4), "LBK1");
    EXPECT_EQ(testing::unseal(service, *envelope), key);

    // Flipping the lowest bit reaches every field: bytes 0 to 3 fail the version comparison, 4 to
    // 35 change the derived key, and the nonce, body and tag fail GCM's check.
    for (std::size_t i = 0; i < envelope->size(); ++i) {
        std::string changed = *envelope;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(testing::unseal(service, changed)) << "byte " << i;
    }
    EXPECT_NE(*seal(base64_encode(service.public_raw), key), *sealed);  // fresh key and nonce
}

TEST(Seal, RefusedPublicKeys) {
    // X25519 reads its input as little-endian, so this is the coordinate 1, a low-order point that
    // gives no usable shared secret.
    const std::string low_order_one = std::string(1, '\x01') + std::string(31, '\0');
    struct Case {
        std::string public_key;
        const char* error;
    };
    const Case cases[] = {
        {"not base64!", "server public key is not base64"},
        {"AAA", "server public key is not base64"},
        {"AA=A", "server public key is not base64"},
        {"AB==", "server public key is not base64"},  // unused bits not zero
        {"", "server public key is not 32 bytes"},
        {base64_encode(std::string(31, 'x')), "server public key is not 32 bytes"},
        {base64_encode(std::string(33, 'x')), "server public key is not 32 bytes"},
        {base64_encode(std::string(32, '\0')), "server public key is not usable"},
        {base64_encode(low_order_one), "server public key is not usable"},
    };
    for (const auto& c : cases) {
        auto r = seal(c.public_key, "k");
        ASSERT_FALSE(r) << c.public_key;
        EXPECT_EQ(r.error(), c.error) << c.public_key;
    }
}

TEST(Base64, RoundTripAndStrictness) {
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    // Two bytes need four characters, "Zm8="; the decoder does not supply missing padding.
    EXPECT_FALSE(base64_decode("Zm8"));
    EXPECT_FALSE(base64_decode("Zm9=Zm8="));  // padding in the middle
    EXPECT_FALSE(base64_decode("Zm-_"));      // URL alphabet
}

}  // namespace
}  // namespace lorva::byok
