// The provider-key requests of the service client against a scripted
// loopback server, and the row's mapping.
#include "lorva/api/provider_keys.hpp"

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "lorva/api/client.hpp"
#include "lorva/api/test_tokens.hpp"

namespace lorva::api {
namespace {

using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using net::testing::Reply;
using nlohmann::json;
using testing::signed_in_store;

// Each case gets its own server and client. A key comes back only when alg is the accepted name
// and public_key is non-empty text; a missing alg is refused with empty parentheses, and the
// number 7 counts as no key.
TEST(ProviderKeys, PublicKeyOnlyForTheEnvelopeThisBuildSeals) {
    struct Case {
        std::string answer;
        std::optional<std::string> key;  // else the error
        std::string error;
    } cases[] = {
        {R"({"alg":"x25519-hkdf-sha256-aes256gcm","public_key":"cGs="})", "cGs=", ""},
        {R"({"alg":"rsa-oaep","public_key":"cGs="})", std::nullopt, "this server uses an envelope this build does not speak (rsa-oaep)"},
        {R"({"public_key":"cGs="})", std::nullopt, "this server uses an envelope this build does not speak ()"},
        {R"({"alg":"x25519-hkdf-sha256-aes256gcm","public_key":""})", std::nullopt, "server returned no BYOK public key"},
        {R"({"alg":"x25519-hkdf-sha256-aes256gcm","public_key":7})", std::nullopt, "server returned no BYOK public key"},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const ReceivedRequest&) { return Reply{200, c.answer}; });
        ApiClient api(server.url(), signed_in_store());
        auto key = api.byok_pubkey();
        if (c.key) {
            ASSERT_TRUE(key) << key.error().text;
            EXPECT_EQ(*key, *c.key);
        } else {
            ASSERT_FALSE(key) << c.answer;
            EXPECT_EQ(key.error().text, c.error);
        }
        // Checked for refused answers too: the error must come from reading the reply, after the
        // request was sent.
        EXPECT_EQ(server.requests().at(0).target, "/byok/pubkey");
    }
}

// The server picks its reply by method alone, so paths and bodies are checked afterwards from the
// recorded requests.
TEST(ProviderKeys, RowsPutAndDelete) {
    LoopbackServer server([](const ReceivedRequest& r) {
        if (r.method == "GET")
            return Reply{200, R"({"keys":[{"provider":"openai","hint":"…1","updated_at":"t"},{"provider":"x","hint":5}]})"};
        if (r.method == "PUT") return Reply{200, R"({"hint":"…9","updated_at":"u"})"};
        return Reply{204, ""};
    });
    ApiClient api(server.url(), signed_in_store());

    auto rows = api.byok_list();
    ASSERT_TRUE(rows) << rows.error().text;
    // A numeric hint and an absent updated_at both become empty text without dropping the row; the
    // two flags are not in the reply.
    EXPECT_EQ(*rows, (std::vector<ByokKey>{{"openai", "…1", true, false, "t"}, {"x", "", true, false, ""}}));
    auto row = api.byok_put("groq", "c2VhbGVk");
    ASSERT_TRUE(row) << row.error().text;
    // The PUT reply names no provider, so "groq" must come from the argument. Comparing dumped
    // text also fixes the member order.
    EXPECT_EQ(to_page_json(*row).dump(), R"({"provider":"groq","hint":"…9","proxy":true,"local":false,"updatedAt":"u"})");
    ASSERT_TRUE(api.byok_delete("a b"));
    // Refused before anything is sent: the count below stays at three, for GET, PUT and the first
    // DELETE.
    EXPECT_FALSE(api.byok_delete(".."));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "PUT /byok/keys");
    // Compared as parsed JSON, so the order of members in the body does not matter.
    EXPECT_EQ(json::parse(requests[1].body), (json{{"ciphertext", "c2VhbGVk"}, {"provider", "groq"}}));
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "DELETE /byok/keys/a%20b");
}

// A top-level array, a keys member that is no array, a missing one and null each count as success
// with an empty list, not as an error.
TEST(ProviderKeys, OtherListShapesGiveNoRows) {
    for (const char* answer : {"[]", R"({"keys":{}})", "{}", "null"}) {
        LoopbackServer server([&](const ReceivedRequest&) { return Reply{200, answer}; });
        ApiClient api(server.url(), signed_in_store());
        auto rows = api.byok_list();
        ASSERT_TRUE(rows) << answer;
        EXPECT_TRUE(rows->empty()) << answer;
    }
}

}  // namespace
}  // namespace lorva::api
