/*
 * Pins down how the client reads the service's JSON and which limits its requests carry. Most
 * tests call the parsing functions directly with literal JSON, including mistyped, missing and
 * duplicate members. Those that need a whole exchange start a LoopbackServer and point an
 * ApiClient at it, with a store that already holds tokens so that the client starts signed in.
 */
#include <gtest/gtest.h>

#include "lorva/api/account.hpp"
#include "lorva/api/client.hpp"
#include "lorva/api/json_read.hpp"
#include "lorva/api/test_tokens.hpp"
#include "loopback_server.hpp"

namespace lorva::api {
namespace {

using nlohmann::json;

TEST(Me, MappingTable) {
    struct Case {
        const char* answer;
        Me want;
    };
    // Wrong types fall back to the defaults: plan "free", 0 minutes used and a limit of 40. The
    // fraction 12.5 and 9223372036854775808, one more than INT64_MAX, are not usable integers and
    // give 0, while -5 and INT64_MAX itself are taken as they are. Empty strings count as present,
    // so they replace the defaults.
    const Case cases[] = {
        {"{}", {"", "free", 0, 40, std::nullopt}},
        {"null", {"", "free", 0, 40, std::nullopt}},
        {R"({"user":{"id":"u1","email":"a@b.c"},"entitlement":{"plan":"pro","minutes_used":7,"minutes_limit":600,"period_end":"2027-01-01"}})",
         {"a@b.c", "pro", 7, 600, "2027-01-01"}},
        {R"({"entitlement":{"minutes_used":12.5,"minutes_limit":-5}})", {"", "free", 0, -5, std::nullopt}},
        {R"({"entitlement":{"minutes_used":9223372036854775808,"minutes_limit":9223372036854775807}})",
         {"", "free", 0, INT64_MAX, std::nullopt}},
        {R"({"entitlement":{"plan":"","period_end":""}})", {"", "", 0, 40, ""}},
        {R"({"user":{"email":5},"entitlement":{"plan":3,"minutes_used":"7","period_end":null}})", {"", "free", 0, 40, std::nullopt}},
        {R"({"user":[],"entitlement":"x"})", {"", "free", 0, 40, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(me_from_json(json::parse(c.answer)), c.want) << c.answer;
}

// An empty id is treated like an absent one, so callers never have to tell an empty user id from
// none.
TEST(Me, UserIdOnlyWhenNonEmptyString) {
    EXPECT_EQ(user_id_from_json(json::parse(R"({"user":{"id":"u1"}})")), "u1");
    EXPECT_EQ(user_id_from_json(json::parse(R"({"user":{"id":""}})")), std::nullopt);
    EXPECT_EQ(user_id_from_json(json::parse(R"({"user":{"id":7}})")), std::nullopt);
    EXPECT_EQ(user_id_from_json(json::parse("{}")), std::nullopt);
}

// Compares the dumped text and not the parsed values, so a change in member order fails too. An
// absent period end is written as null, not left out.
TEST(Me, PageJsonKeysInOrder) {
    EXPECT_EQ(me_to_page_json(Me{}).dump(),
              R"({"email":"","plan":"free","minutesUsed":0,"minutesLimit":40,"periodEnd":null})");
    EXPECT_EQ(me_to_page_json(Me{"e", "pro", 1, 2, "p"}).dump(),
              R"({"email":"e","plan":"pro","minutesUsed":1,"minutesLimit":2,"periodEnd":"p"})");
}

TEST(Tokens, KeyringFormAndStrictReadBack) {
    EXPECT_EQ(tokens_to_json(Tokens{"a", "r"}), R"({"access":"a","refresh":"r"})");
    EXPECT_EQ(tokens_from_json(R"({"access":"a","refresh":"r","extra":1})"), (Tokens{"a", "r"}));
    // Each of these must be refused as a whole: a missing or mistyped member, text that is not
    // JSON, access given twice, an array and an empty string.
    for (const char* bad : {R"({"access":"a"})", "not json", R"({"access":"a","refresh":5})",
                            R"({"access":"a","refresh":"r","access":"b"})", R"(["a","r"])", ""})
        EXPECT_FALSE(tokens_from_json(bad)) << bad;
}

TEST(MeetingResp, ObjectOrArrayOfThreeStrings) {
    auto ok = meeting_resp_from_json(json::parse(R"({"meeting_id":"m","ws_url":"wss://x/ws","ws_token":"t","x":1})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (MeetingResp{"m", "wss://x/ws", "t"}));
    // In the array form the position decides the meaning: id, URL, token. The array must have
    // exactly three items, as the cases below with two and four show.
    EXPECT_EQ(*meeting_resp_from_json(json::parse(R"(["m","u","t"])")), (MeetingResp{"m", "u", "t"}));
    for (const char* bad : {R"({"meeting_id":"m","ws_url":"u"})", R"({"meeting_id":"m","ws_url":"u","ws_token":1})",
                            R"(["m","u"])", R"(["m","u","t","x"])", "null", "7"}) {
        auto r = meeting_resp_from_json(json::parse(bad));
        ASSERT_FALSE(r) << bad;
        // The text is the same for every bad shape; what exactly was wrong goes into cause.
        EXPECT_EQ(r.error().text, "meeting response");
        EXPECT_FALSE(r.error().cause.empty());
    }
}

TEST(JsonRead, DuplicateKeysAndIntegers) {
    // Without a second argument duplicates are refused at every depth, as the nested case at the
    // end of this test shows.
    auto twice = parse_strict(R"({"a":1,"a":2})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().find("duplicate"), std::string::npos);
    EXPECT_TRUE(parse_strict(R"({"a":{"b":1},"c":{"b":2}})"));  // same key in different objects is fine
    EXPECT_FALSE(parse_strict(R"({"a":[{"b":1,"b":2}]})"));
}

// The readers refuse their own members given twice; members they ignore may
// hold anything.
TEST(JsonRead, DuplicatesCountOnlyAmongTheReadersOwnMembers) {
    // With TopLevel only the members of the outermost object are compared, so repeats inside a and
    // c pass.
    EXPECT_TRUE(parse_strict(R"({"a":[{"b":1,"b":2}],"c":{"d":1,"d":2}})", Duplicates::TopLevel));
    EXPECT_FALSE(parse_strict(R"({"a":1,"c":{},"a":2})", Duplicates::TopLevel));
    // The outermost value is an array here, so the object with the repeated key is already nested
    // and is accepted.
    EXPECT_TRUE(parse_strict(R"([{"a":1,"a":2}])", Duplicates::TopLevel));

    EXPECT_EQ(tokens_from_json(R"({"access":"a","refresh":"r","extra":{"x":1,"x":2}})"), (Tokens{"a", "r"}));
    // Here refresh itself is repeated, and it is one of the members the reader uses, so the tokens
    // are refused.
    EXPECT_FALSE(tokens_from_json(R"({"access":"a","refresh":"r","refresh":"s","extra":{}})"));

    // Checks the same rule through a real exchange: repeats inside the ignored member x do no
    // harm, while a second meeting_id makes create_meeting fail.
    for (auto [body, ok] : {std::pair{R"({"meeting_id":"m","ws_url":"u","ws_token":"t","x":{"k":1,"k":2}})", true},
                            std::pair{R"({"meeting_id":"m","ws_url":"u","ws_token":"t","x":[{"k":1,"k":2}]})", true},
                            std::pair{R"({"meeting_id":"m","meeting_id":"m","ws_url":"u","ws_token":"t"})", false}}) {
        net::testing::LoopbackServer server([&](const net::testing::ReceivedRequest&) {
            return net::testing::Reply{200, body};
        });
        ApiClient api(server.url(), testing::signed_in_store());
        auto m = api.create_meeting(std::nullopt, std::nullopt, "en");
        EXPECT_EQ(m.has_value(), ok) << body << (m ? "" : ": " + m.error().cause);
    }
}

TEST(PathSegment, EncodesAndRefusesDotSegments) {
    EXPECT_EQ(*path_segment("abc-1_2.3~"), "abc-1_2.3~");
    // Slashes are encoded, so the dots between them lose their meaning as path steps and the whole
    // text stays one segment. Only an id that consists entirely of "." or ".." has to be refused,
    // since encoding leaves dots as they are.
    EXPECT_EQ(*path_segment("x/../../byok/keys/openai"), "x%2F..%2F..%2Fbyok%2Fkeys%2Fopenai");
    EXPECT_EQ(*path_segment("a b?c#d%"), "a%20b%3Fc%23d%25");
    EXPECT_FALSE(path_segment("."));
    EXPECT_FALSE(path_segment(".."));
    EXPECT_EQ(path_segment("").error().text, "invalid id: ");
}

// The connect, read and write limits end an exchange that stalls, while a total timeout of 0 means
// that none is set. send_plain sets its own total limit on top of this request.
TEST(Agent, StallLimitsAndNoOverallDeadline) {
    auto r = agent_request("POST", "https://api.example/presets/p/files");
    EXPECT_EQ(r.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(r.read_timeout, std::chrono::seconds(120));
    EXPECT_EQ(r.write_timeout, std::chrono::seconds(60));
    EXPECT_EQ(r.timeout.count(), 0);  // a 20 MiB upload on a slow link is not cut off
}

// Answers are JSON read whole: a small cap of their own, and an exchange
// that trickles below the lowest speed ends.
TEST(ApiBounds, AgentCapsAnswersAndEndsATrickle) {
    auto r = agent_request("GET", "https://api.example/me");
    // 4 shifted left by 20 bits is 4194304 bytes, or 4 MiB.
    EXPECT_EQ(r.max_body_bytes, std::size_t{4} << 20);
    EXPECT_EQ(r.min_bytes_per_second, 1024u);
}

// The body grows past 5 MiB, above the 4 MiB cap, so the client must give up on its size although
// it is valid JSON.
TEST(ApiBounds, AnAnswerPastTheCapIsRefusedWithAClearError) {
    net::testing::LoopbackServer server([](const net::testing::ReceivedRequest&) {
        // 5 MiB of empty objects, the kind of answer that once took gigabytes to parse.
        std::string body = "{\"user\":{\"id\":\"u\"},\"pad\":[";
        while (body.size() < (std::size_t{5} << 20)) body += "{},";
        body += "{}]}";
        return net::testing::Reply{200, body};
    });
    ApiClient api(server.url(), testing::signed_in_store());
    auto me = api.me();
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().text, "GET /me: http: response body too large");
    // The answer begins with a user id, so this shows that nothing from a refused body is kept.
    EXPECT_FALSE(api.user_id());
}

}  // namespace
}  // namespace lorva::api
