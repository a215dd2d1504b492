// Every JSON call ends within the client's call limit however its answer
// trickles in, and "/me" takes only an account as an account.
#include <gtest/gtest.h>

#include <functional>

#include "loopback_server.hpp"
#include "lorva/api/client.hpp"
#include "lorva/api/test_tokens.hpp"

namespace lorva::api {
namespace {

using namespace std::chrono_literals;
using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using net::testing::Reply;
using testing::signed_in_store;

// An answer of a few seconds, one byte at a time: valid had it come whole.
Reply trickled(std::string body) {
    // A JSON text may end in blanks, so the padding makes the answer long without making it
    // invalid: 1000 blanks at 5 ms each take about 5 seconds.
    body.append(1000, ' ');
    return Reply{.body = std::move(body), .byte_gap = 5ms};
}

// The call's error text; nothing when it succeeded.
template <class T>
std::optional<std::string> error_of(const ApiResult<T>& result) {
    // Cases with different result types are brought to one type here, so they fit in one table.
    // The text is copied, since the result is often a temporary.
    if (result) return std::nullopt;
    return result.error().text;
}

// The bytes keep coming 5 ms apart, so a limit on the silence between two reads would not trip.
// Only a limit on the call as a whole ends these requests.
TEST(ApiDeadline, ATrickledAnswerEndsAtTheCallLimit) {
    const std::string pair = R"({"access":"new","refresh":"r2"})";
    const struct Case {
        const char* name;
        // The service is a function of the request because the refresh case needs two answers: an
        // immediate 401 for "/x" and a trickled pair for "/auth/refresh".
        std::function<Reply(const ReceivedRequest&)> service;
        std::function<std::optional<std::string>(ApiClient&)> call;
        // The start differs by call: a refresh that runs out of time inside "GET /x" is reported
        // as a refresh failure, not under the name of the request that needed it.
        std::string error_start;
    } cases[] = {
        {"account", [](const ReceivedRequest&) { return trickled(R"({"user":{"id":"u1"}})"); },
         [](ApiClient& c) { return error_of(c.me()); }, "GET /me: "},
        {"meeting",
         [](const ReceivedRequest&) { return trickled(R"({"meeting_id":"m","ws_url":"w","ws_token":"t"})"); },
         [](ApiClient& c) { return error_of(c.create_meeting(std::nullopt, std::nullopt, "en")); }, "POST /meetings: "},
        {"refresh in a call",
         [&](const ReceivedRequest& r) { return r.target == "/auth/refresh" ? trickled(pair) : Reply{401, ""}; },
         [](ApiClient& c) { return error_of(c.authed("GET", "/x")); }, "could not refresh the session: "},
        {"sign-in code", [](const ReceivedRequest&) { return trickled("{}"); },
         [](ApiClient& c) { return error_of(c.request_code("a@example.com")); }, "POST /auth/magic: "},
        {"verify", [&](const ReceivedRequest&) { return trickled(pair); },
         [](ApiClient& c) { return error_of(c.verify("a@example.com", "123456", "box")); }, "verify: "},
    };
    for (const auto& c : cases) {
        LoopbackServer server(c.service);
        // 300 ms is far below the 5 seconds of the trickle and far above one byte gap, so the
        // outcome does not hang on exact timing.
        ApiClient client(server.url(), signed_in_store(), {}, 300ms);
        const auto error = c.call(client);
        // Success here means that the client read to the end, since the answer is valid once
        // complete.
        ASSERT_TRUE(error) << c.name << ": the whole trickle was waited for";
        EXPECT_TRUE(error->starts_with(c.error_start)) << c.name << ": " << *error;
        EXPECT_NE(error->find("timed out"), std::string::npos) << c.name << ": " << *error;
    }
}

TEST(ApiDeadline, MeTakesOnlyAnAccountAsAnAccount) {
    // Ten thousand arrays inside one another are well-formed JSON. The reader has to refuse them
    // as a user with an ordinary error, whatever the depth.
    const std::string nested = std::string(10'000, '[') + std::string(10'000, ']');
    const struct Case {
        const char* name;
        Reply reply;
        std::optional<Me> account;  // none: the error "account response"
        // The default serves the rows whose 2xx answer is not an account. The redirect has its own
        // text because it fails earlier, by its status, and is not followed.
        std::string error = "account response";
    } cases[] = {
        {"redirect", Reply::redirect("https://portal.example/login"), std::nullopt, "GET /me: http 302: "},
        {"html page", {200, "<!doctype html><title>Sign in to the network</title>"}, std::nullopt},
        {"no content", {204, ""}, std::nullopt},
        {"empty", {200, ""}, std::nullopt},
        {"array", {200, "[]"}, std::nullopt},
        {"empty object", {200, "{}"}, std::nullopt},
        {"user a number", {200, R"({"user":5})"}, std::nullopt},
        {"user nested arrays", {200, R"({"user":)" + nested + "}"}, std::nullopt},
        {"user without email", {200, R"({"user":{"id":"u1"}})"}, std::nullopt},
        {"email a number", {200, R"({"user":{"id":"u1","email":5}})"}, std::nullopt},
        {"entitlement a list", {200, R"({"user":{"id":"u1","email":"a@b.c"},"entitlement":[]})"}, std::nullopt},
        {"user alone", {200, R"({"user":{"id":"u1","email":"a@b.c"}})"}, Me{.email = "a@b.c"}},
        {"whole",
         {200, R"({"user":{"id":"u1","email":"a@b.c"},"entitlement":{"plan":"pro","minutes_used":12.5}})"},
         Me{.email = "a@b.c", .plan = "pro"}},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        ApiClient client(server.url(), signed_in_store());
        bool hook_ran = false;
        // The hook would receive the account, so it must not run for an answer that was refused.
        auto me = client.me([&](const Me&, const std::optional<std::string>&) { hook_ran = true; });
        if (c.account) {
            ASSERT_TRUE(me) << c.name << ": " << me.error().text;
            EXPECT_EQ(*me, *c.account) << c.name;
            // The id is asked of the client, because the expected accounts in the table carry
            // none.
            EXPECT_EQ(client.user_id(), "u1") << c.name;
            continue;
        }
        // The plan in the message is read just when the assertion fails, and then there is an
        // account to read it from.
        ASSERT_FALSE(me) << c.name << ": taken as an account of plan " << me->plan;
        EXPECT_EQ(me.error().text, c.error) << c.name;
        EXPECT_FALSE(hook_ran) << c.name;
        EXPECT_FALSE(client.user_id()) << c.name;
        // A login page of some network in place of the service must not cost the user the sign-in:
        // the tokens stay and just the user id remains unset.
        EXPECT_TRUE(client.is_signed_in()) << c.name;
    }
}

}  // namespace
}  // namespace lorva::api
