// Sign-in with an e-mailed code against the test service and the real
// keyring; the verification answers the service cannot give, from a
// loopback server; the providers on offer; the device name.
#include <gtest/gtest.h>

#include "auth_env.hpp"
#include "loopback_server.hpp"
#include "lorva/api/device.hpp"
#include "lorva/lib/commands/auth.hpp"
#include "lorva/utf8.hpp"

namespace lorva::lib {
namespace {

using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using nlohmann::json;

class EmailSignIn : public testing::AuthTest {};

TEST_F(EmailSignIn, StoresThePairInTheKeyringAndReportsTheSignIn) {
    testing::AppRun run(config());
    // The blanks and newline around the address must be gone before it is sent, because the code
    // is looked up below under the bare address. Success answers with JSON null, so a refusal
    // cannot compare equal to nullptr.
    ASSERT_EQ(run.call("auth_request_code", {{"email", "  user@example.com \n"}}), nullptr);
    const auto code = service->email_code("user@example.com");
    ASSERT_TRUE(code);

    // Both fields carry stray whitespace of different kinds (tab, blank, CR LF), as text pasted
    // from a mail would. The exact body comparison further down fails if any of it reaches the
    // service.
    auto account = run.call("auth_verify", {{"email", "\tuser@example.com "}, {"code", " " + *code + "\r\n"}});
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "user@example.com");

    // Sent trimmed, keys in alphabetical order, with this computer's device object.
    EXPECT_EQ(service->requests("/auth/magic").at(0).body, R"({"email":"user@example.com"})");
    // The body is compared as text. nlohmann::json sorts its keys, so dump() gives the
    // alphabetical order whatever order the initializer is written in.
    EXPECT_EQ(service->requests("/auth/magic/verify").at(0).body,
              json({{"code", *code}, {"device", {{"name", api::device_name()}, {"platform", "linux"}}},
                    {"email", "user@example.com"}})
                  .dump());

    // Reads the keyring directly instead of asking the client, so a pair that is held only in
    // memory fails here. The access token found must then equal the one the running client uses.
    auto stored = testing::keyring_item(api::kTokensService, api::kTokensAccount);
    ASSERT_TRUE(stored) << "no token pair in the keyring";
    const auto pair = json::parse(*stored);
    EXPECT_EQ(pair["access"], *run.state().api->access());
    EXPECT_FALSE(pair["refresh"].get<std::string>().empty());

    // Usage events are sent apart from the command, so the flush has to finish before the event is
    // looked up.
    run.state().telemetry->flush_blocking();
    const auto signed_in = usage_event("sign_in_completed");
    ASSERT_FALSE(signed_in.is_null());
    EXPECT_EQ(signed_in["properties"]["method"], "code");
    EXPECT_EQ(signed_in["properties"]["plan"], (*account)["plan"]);
    EXPECT_EQ(signed_in["properties"]["distinct_id"], run.state().api->user_id());
}

TEST_F(EmailSignIn, AWrongCodeStoresNothing) {
    testing::AppRun run(config());
    // A code is requested first, so that one is pending and the refusal concerns the code that was
    // typed.
    ASSERT_EQ(run.call("auth_request_code", {{"email", "user@example.com"}}), nullptr);
    auto account = run.call("auth_verify", {{"email", "user@example.com"}, {"code", "not-the-code"}});
    ASSERT_FALSE(account);
    EXPECT_TRUE(account.error().starts_with("verify: http 401: ")) << account.error();
    // The client's memory and the keyring are separate places, and a refused code must leave both
    // empty.
    EXPECT_FALSE(run.state().api->is_signed_in());
    EXPECT_FALSE(testing::keyring_item(api::kTokensService, api::kTokensAccount));

    // A failed request for a code names the HTTP call, while a failed exchange starts with
    // "verify:". The service words the rest itself, so the comparison stops at the prefix.
    auto refused = run.call("auth_request_code", {{"email", "no address"}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("POST /auth/magic: http 400")) << refused.error();
}

// The three exchanges share their reading of the service's answer.
TEST_F(EmailSignIn, VerifyReplyTable) {
    // 250 times a two-byte letter and a dash: 500 characters in 750 bytes of UTF-8.
    const std::string long_body = [] {
        std::string s;
        for (int i = 0; i < 250; ++i) s += "ü-";
        return s;
    }();
    // A plain cut at 160 bytes would split a letter: 53 pairs take 159 bytes, and byte 160 is the
    // first half of the next ü. Expected texts therefore use the utf8 helper.
    const std::string first_160 = std::string(utf8::first(long_body, 160));
    using Exchange = api::ApiResult<api::Me> (*)(api::ApiClient&);
    // These lambdas capture nothing and so convert to the plain function pointer Exchange, which
    // lets three calls with different arguments share one table column.
    const Exchange verify = [](api::ApiClient& c) { return c.verify("a@example.com", "123456", "box"); };
    const Exchange google = [](api::ApiClient& c) { return c.google_sign_in("gid", "box"); };
    const Exchange apple = [](api::ApiClient& c) { return c.apple_exchange("h", "box"); };
    // The rows pin these rules: a success status still fails without a non-empty text in access; a
    // missing or non-text refresh is accepted and becomes an empty string; other statuses quote
    // the status and the start of the body. A 503 gets a fixed sentence for Google and Apple,
    // whereas verify quotes it like any other failure, as in "verify: http 503: down".
    const struct Case {
        const char* name;
        Exchange exchange;
        int status;
        std::string body;
        std::optional<api::Tokens> stored;  // and signed in; nothing: the error below
        std::string error;
    } cases[] = {
        {"204", verify, 204, "", {}, "verify: no access token in response"},
        {"not JSON", verify, 200, "<html>", {}, "verify: no access token in response"},
        {"access a number", verify, 200, R"({"access":5,"refresh":"r"})", {}, "verify: no access token in response"},
        {"access empty", verify, 200, R"({"access":"","refresh":"r"})", {}, "verify: no access token in response"},
        {"no refresh", verify, 200, R"({"access":"a1"})", api::Tokens{"a1", ""}, ""},
        {"refresh not text", verify, 200, R"({"access":"a1","refresh":7,"x":1})", api::Tokens{"a1", ""}, ""},
        {"401 long body", verify, 401, long_body, {}, "verify: http 401: " + first_160},
        {"verify 503", verify, 503, "down", {}, "verify: http 503: down"},
        {"google 503", google, 503, "off", {}, "Sign in with Google is not enabled on this server yet"},
        {"google 400", google, 400, "bad", {}, "google sign-in: http 400: bad"},
        {"google no access", google, 200, "{}", {}, "google sign-in: no access token in response"},
        {"google pair", google, 200, R"({"access":"g1","refresh":"g2"})", api::Tokens{"g1", "g2"}, ""},
        {"apple 503", apple, 503, "", {}, "Sign in with Apple is not enabled on this server yet"},
        {"apple 500", apple, 500, long_body, {}, "apple sign-in: http 500: " + first_160},
        {"apple no access", apple, 204, "", {}, "apple sign-in: no access token in response"},
    };
    for (const auto& c : cases) {
        // The account request gets a good answer in every row, so a failure can come only from the
        // exchange. Any other target receives the row's reply.
        LoopbackServer server([&](const ReceivedRequest& r) -> net::testing::Reply {
            if (r.target == "/me") return {200, R"({"user":{"id":"u1","email":"a@example.com"}})"};
            return {c.status, c.body};
        });
        // A new in-memory store per row keeps pairs from leaking into the next one and leaves the
        // real keyring alone. The test shares ownership with the client so that it can look inside
        // afterwards.
        auto store = std::make_shared<secrets::MemorySecretStore>();
        api::ApiClient client(server.url(), store);
        auto account = c.exchange(client);
        if (c.stored) {
            ASSERT_TRUE(account) << c.name << ": " << account.error().text;
            EXPECT_EQ(account->email, "a@example.com") << c.name;
            EXPECT_EQ(client.access(), c.stored->access) << c.name;
            // The lookup has two layers: whether it worked, and whether an item was there. Both
            // are needed before the item is read.
            auto item = store->lookup(api::kTokensService, api::kTokensAccount);
            ASSERT_TRUE(item && *item) << c.name;
            // Parsing the stored text back checks both tokens; for "no refresh" the pair must come
            // back as "a1" and an empty string.
            EXPECT_EQ(api::tokens_from_json((*item)->view()), *c.stored) << c.name;
        } else {
            ASSERT_FALSE(account) << c.name;
            EXPECT_EQ(account.error().text, c.error) << c.name;
            EXPECT_FALSE(client.is_signed_in()) << c.name;
            // The star unwraps the lookup result, so the thing that must be missing is the item
            // inside it.
            EXPECT_FALSE(*store->lookup(api::kTokensService, api::kTokensAccount)) << c.name;
        }
    }
}

// The pair is stored before the account is read from /me. When that read fails the call returns an
// error, yet the client already holds "a1", so callers cannot take an error to mean signed out.
TEST_F(EmailSignIn, AFailedAccountReadLeavesThePairStored) {
    LoopbackServer server([](const ReceivedRequest& r) -> net::testing::Reply {
        if (r.target == "/me") return {500, "no"};
        return {200, R"({"access":"a1","refresh":"r1"})"};
    });
    api::ApiClient client(server.url(), std::make_shared<secrets::MemorySecretStore>());
    auto account = client.verify("a@example.com", "1", "box");
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error().text, "GET /me: http 500: no");
    EXPECT_EQ(client.access(), "a1");

    // Nothing is expected to listen on this loopback port, so no HTTP status exists to report. The
    // text after the prefix depends on the system and is not compared.
    api::ApiClient unreachable("http://127.0.0.1:9", std::make_shared<secrets::MemorySecretStore>());
    auto failed = unreachable.verify("a@example.com", "1", "box");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("verify: ")) << failed.error().text;
    auto not_sent = unreachable.request_code("a@example.com");
    ASSERT_FALSE(not_sent);
    EXPECT_TRUE(not_sent.error().text.starts_with("POST /auth/magic: ")) << not_sent.error().text;
}

TEST_F(EmailSignIn, ProvidersTable) {
    shell::HeadlessShell shell(testing::app_context(), std::nullopt);
    const google_auth::GoogleClient configured{"id", "secret", "", ""};
    const google_auth::GoogleClient no_secret{"id", "", "", ""};
    // Google is offered when the service says true and the client has both id and secret; Apple
    // depends on the service's flag alone. A value that is not a boolean, a body that is not JSON
    // and an unreachable service all count as false, and the command still answers instead of
    // failing.
    const struct Case {
        const char* name;
        std::optional<std::string> answer;  // the service's body; nothing: its own flags (google, apple on)
        google_auth::GoogleClient client;
        bool unreachable;
        std::string expected;
    } cases[] = {
        {"both offered", {}, configured, false, R"({"google":true,"apple":true})"},
        {"empty secret", {}, no_secret, false, R"({"google":false,"apple":true})"},
        {"not booleans", R"({"google":"yes","apple_desktop":1})", configured, false, R"({"google":false,"apple":false})"},
        {"not JSON", "<html>", configured, false, R"({"google":false,"apple":false})"},
        {"unreachable", {}, configured, true, R"({"google":false,"apple":false})"},
    };
    for (const auto& c : cases) {
        // Each row starts from a reset service and then sets its flags and its override, so it
        // does not depend on what an earlier row was told to answer.
        service->reset();
        service->set_providers(true, true);
        if (c.answer) service->override_route({.method = "GET", .path = "/auth/providers", .status = 200, .body = *c.answer});
        // The state is put together by hand with just the members set here, and the handlers are
        // called directly. It points to the shell without owning it, so the shell is declared
        // outside the loop.
        AppState state;
        state.shell = &shell;
        state.google_client = c.client;
        state.api = std::make_shared<api::ApiClient>(c.unreachable ? "http://127.0.0.1:9" : service->http_url(),
                                                     std::make_shared<secrets::MemorySecretStore>());
        auto answer = auth_providers(state, json::object());
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer->dump(), c.expected) << c.name;
        // This answer follows from the client alone: it must match configured() even in the rows
        // where the service is unreachable or replies with nonsense.
        EXPECT_EQ(auth_google_available(state, json::object()), nlohmann::ordered_json(google_auth::configured(c.client)))
            << c.name;
    }
}

TEST_F(EmailSignIn, DeviceNameTable) {
    using Text = std::optional<std::string>;
    // The order of choice is PRETTY_HOSTNAME, then the host name, then "Linux"; a candidate that
    // is blank or not valid UTF-8 is passed over. In the second row the quotes go, the escaped
    // quotes are restored and the outer blanks are trimmed, leaving Büro "Nord". Trimming also
    // covers the non-ASCII spaces U+3000 and U+00A0.
    const struct Case {
        Text machine_info;
        Text host_name;
        std::string expected;
    } cases[] = {
        {"PRETTY_HOSTNAME=Ana's Laptop\n", "ana-pc", "Ana's Laptop"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"  Büro \\\"Nord\\\"  \"\nDEPLOYMENT=x\n", "pc", "Büro \"Nord\""},
        {"PRETTY_HOSTNAME='Single quoted'\n", "pc", "Single quoted"},
        {"PRETTY_HOSTNAME=\"   \"\n", " ana-pc\n", "ana-pc"},
        {"PRETTY_HOSTNAME=\xff\xfe\n", "ana-pc", "ana-pc"},
        {"CHASSIS=laptop\n", "\u3000host\u00a0", "host"},
        {{}, "ana-pc", "ana-pc"},
        {{}, "  \n", "Linux"},
        {{}, "\xc3", "Linux"},
        {{}, {}, "Linux"},
    };
    for (const auto& c : cases) {
        // Both sources are replaced, so the rows do not depend on the computer running them. The
        // lambdas refer to the current row and must not outlive this pass of the loop.
        const api::DeviceNameSource source{.machine_info = [&] { return c.machine_info; },
                                           .host_name = [&] { return c.host_name; }};
        EXPECT_EQ(api::device_name(source), c.expected) << c.machine_info.value_or("(none)") << " / "
                                                        << c.host_name.value_or("(none)");
    }
    // Without an argument the real computer is asked, so only a non-empty name can be expected.
    EXPECT_FALSE(api::device_name().empty());
}

}  // namespace
}  // namespace lorva::lib
