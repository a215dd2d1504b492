// The client against a scripted loopback server: the exchange rules, the
// refresh, the keyring writes and the account and meeting requests.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "loopback_server.hpp"
#include "lorva/api/client.hpp"
#include "lorva/api/presets.hpp"
#include "lorva/api/provider_keys.hpp"
#include "lorva/api/test_tokens.hpp"
#include "lorva/log.hpp"

namespace lorva::api {
namespace {

using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using net::testing::Reply;
using nlohmann::json;
using testing::store_with;

// A failed lookup and a missing item both come back as nullopt, so a test that must tell a locked
// keyring from an empty one cannot rely on this helper. The text is returned as an owned copy,
// since the looked-up item ends with this function.
std::optional<std::string> stored(secrets::SecretStore& store) {
    auto item = store.lookup(kTokensService, kTokensAccount);
    if (!item || !*item) return std::nullopt;
    return (*item)->view();
}

// The target is compared whole, so "/x" does not count "/x/1". The comparison adds 0 or 1 to the
// sum.
std::size_t count_path(const LoopbackServer& server, std::string_view target) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == target;
    return n;
}

TEST(ApiClient, BaseLosesEveryTrailingSlashAndStartsFromKeyring) {
    log::Capture capture;
    ApiClient a("https://api.example///", store_with(R"({"access":"a","refresh":"r"})"));
    EXPECT_EQ(a.base(), "https://api.example");
    EXPECT_TRUE(a.is_signed_in());
    EXPECT_EQ(a.access(), "a");
    // The size is asserted before the next line indexes the result, so a missing record fails the
    // test instead of reading past the end.
    ASSERT_EQ(capture.find("api client ready", "api").size(), 1u);
    EXPECT_EQ(capture.find("api client ready")[0].field("signed_in"), "true");

    ApiClient b("https://api.example", store_with(std::nullopt));
    EXPECT_EQ(b.base(), "https://api.example");
    EXPECT_FALSE(b.is_signed_in());

    // An unreadable item starts signed out and stays where it is.
    auto store = store_with(R"({"access":"a"})");
    // The item has no "refresh" member, which is enough to make it unreadable as a pair. The test
    // keeps its own handle on the store to look at the item once the client has been built on it.
    ApiClient c("https://api.example", store);
    EXPECT_FALSE(c.is_signed_in());
    // Start-up must not delete or rewrite an item that it could not read.
    EXPECT_EQ(stored(*store), R"({"access":"a"})");
}

TEST(ApiClient, SignedOutSendsNothing) {
    LoopbackServer server;
    ApiClient api(server.url(), store_with(std::nullopt));
    // The refusal comes from the client itself: the empty request list below shows that the call
    // ended before the network was reached.
    auto r = api.authed("GET", "/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "not signed in");
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiClient, AnswerTable) {
    std::string long_body;
    // "é" takes two bytes in UTF-8, so the loop builds 1000 bytes. The expected error keeps the
    // first 400 of them, which are 200 whole characters, so the cut splits none.
    for (int i = 0; i < 500; ++i) long_body += "é";
    struct Case {
        Reply reply;
        // JSON null and nullopt mean different things here: json(nullptr) expects a success that
        // carries null, while std::nullopt expects a failure.
        std::optional<json> value;   // success
        std::string error;           // or this error text
        bool rate_limited = false;
    };
    // A 2xx answer without readable JSON counts as a success with null, so a caller that needs
    // members has to check for them. A failure names the request, the status and the start of the
    // body. A body that is not UTF-8 leaves that last part empty, and a 429 drops both status and
    // body from the text and is told by its flag.
    const std::vector<Case> cases = {
        {{204, ""}, json(nullptr), ""},
        {{200, ""}, json(nullptr), ""},
        {{200, "not json"}, json(nullptr), ""},
        {{200, R"({"k":1})"}, json{{"k", 1}}, ""},
        {{404, ""}, std::nullopt, "GET /x: http 404: "},
        {{500, long_body}, std::nullopt, "GET /x: http 500: " + long_body.substr(0, 400)},
        {{502, "\xff\xfe bad"}, std::nullopt, "GET /x: http 502: "},
        {{429, "slow down"}, std::nullopt, "GET /x", true},
    };
    // Each row gets its own server and client, so the request count at the end of the loop belongs
    // to that row alone.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        LoopbackServer server([&](const ReceivedRequest&) { return cases[i].reply; });
        ApiClient api(server.url(), store_with(R"({"access":"a","refresh":"r"})"));
        auto r = api.authed("GET", "/x");
        if (cases[i].value) {
            ASSERT_TRUE(r) << i << ": " << r.error().text;
            EXPECT_EQ(*r, *cases[i].value) << i;
        } else {
            ASSERT_FALSE(r) << i;
            EXPECT_EQ(r.error().text, cases[i].error) << i;
            EXPECT_EQ(r.error().rate_limited(), cases[i].rate_limited) << i;
            if (cases[i].rate_limited) {
                EXPECT_EQ(r.error().cause, "rate limited");
            }
        }
        // One request per row shows that none of these answers is tried again, neither the 429 nor
        // the 5xx ones.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer a");
    }
}

TEST(ApiClient, NoAnswerNamesTheRequest) {
    std::string url;
    {
        LoopbackServer closed;
        // The address is copied out before the block ends. Leaving the block destroys the server,
        // so the client below calls a port where nobody answers.
        url = closed.url();
    }
    ApiClient api(url, store_with(R"({"access":"a","refresh":"r"})"));
    auto r = api.authed("POST", "/meetings", json::object());
    ASSERT_FALSE(r);
    // Just the start is compared, because the rest is the transport's own wording for the failed
    // connection.
    EXPECT_TRUE(r.error().text.starts_with("POST /meetings: ")) << r.error().text;
    // A service that cannot be reached says nothing about the tokens, so the sign-in has to
    // survive.
    EXPECT_TRUE(api.is_signed_in());
}

// Scripted service: "/x" refuses the old token; "/auth/refresh" answers as told.
struct RefreshScript {
    Reply refresh_reply;
    // When set, the renewed token is refused as well, which tests that a call refreshes once and
    // then gives up instead of looping.
    bool second_401 = false;
    Reply operator()(const ReceivedRequest& r) const {
        // The refresh is matched first. Otherwise second_401 would also refuse the refresh, and
        // the scripted refresh answer would never be sent.
        if (r.target == "/auth/refresh") return refresh_reply;
        if (r.header("authorization") == "Bearer old" || second_401) return {401, "denied"};
        return {200, R"({"ok":true})"};
    }
};

// In the renewed row "/x" is refused with "old", the refresh yields "new", and "/x" is sent again:
// two "/x" requests and one refresh. Where no new token is gained, "/x" is sent once. A 400, 401
// or 403 from the refresh ends the sign-in and removes the item. A 500 or an answer without an
// access token keeps the old pair, so a later call can try again.
TEST(ApiClient, RefreshOutcomes) {
    struct Case {
        const char* name;
        Reply refresh_reply;
        bool second_401;
        std::string error;                     // empty: success
        std::optional<std::string> keyring;    // the item afterwards
        std::size_t x_requests;
        std::size_t told;  // times the expiry was told
    };
    // A renewal that leaves out "refresh" stores an empty refresh token; the old "r" is not
    // carried over. In the last row the new pair stays stored although the repeated call is
    // refused too.
    const Case cases[] = {
        {"renewed", {200, R"({"access":"new","refresh":"r2"})"}, false, "", R"({"access":"new","refresh":"r2"})", 2, 0},
        {"renewed without refresh member", {200, R"({"access":"new"})"}, false, "", R"({"access":"new","refresh":""})", 2, 0},
        {"refused 401", {401, ""}, false, "session expired, sign in again (http 401)", std::nullopt, 1, 1},
        {"refused 403", {403, ""}, false, "session expired, sign in again (http 403)", std::nullopt, 1, 1},
        {"refused 400", {400, ""}, false, "session expired, sign in again (http 400)", std::nullopt, 1, 1},
        {"empty access", {200, R"({"access":""})"}, false, "refresh: empty access token", R"({"access":"old","refresh":"r"})", 1, 0},
        {"not json", {200, "x"}, false, "refresh: empty access token", R"({"access":"old","refresh":"r"})", 1, 0},
        {"service error", {500, "boom"}, false, "could not refresh the session: http 500", R"({"access":"old","refresh":"r"})", 1, 0},
        {"second 401", {200, R"({"access":"new","refresh":"r2"})"}, true, "GET /x: http 401: denied", R"({"access":"new","refresh":"r2"})", 2, 0},
    };
    for (const auto& c : cases) {
        LoopbackServer server(RefreshScript{c.refresh_reply, c.second_401});
        auto store = store_with(R"({"access":"old","refresh":"r"})");
        ApiClient api(server.url(), store);
        // Give the client a user id first; a refused refresh keeps it.
        api.set_tokens(Tokens{"u", "r"});
        {
            LoopbackServer me([](const ReceivedRequest&) { return Reply{200, R"({"user":{"id":"user-1","email":"u@example.com"}})"}; });
            ApiClient probe(me.url(), store);
            ASSERT_TRUE(probe.me());
        }
        // The script refuses just "Bearer old" unless second_401 is set. With the token "u" still
        // in place, "/x" would be answered at once and no refresh would be sent.
        api.set_tokens(Tokens{"old", "r"});
        std::vector<std::string> told;
        // The hook collects its texts, so the test can check both how often it ran and that it was
        // given the same text as the caller.
        api.on_session_expired([&](const std::string& text) { told.push_back(text); });

        auto r = api.authed("GET", "/x");
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().text;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text, c.error) << c.name;
        }
        EXPECT_EQ(stored(*store), c.keyring) << c.name;
        // Memory and keyring have to agree: the client is signed in exactly when the row expects
        // an item to be left.
        EXPECT_EQ(api.is_signed_in(), c.keyring.has_value()) << c.name;
        EXPECT_EQ(count_path(server, "/auth/refresh"), 1u) << c.name;
        EXPECT_EQ(count_path(server, "/x"), c.x_requests) << c.name;
        ASSERT_EQ(told.size(), c.told) << c.name;
        if (c.told) {
            EXPECT_EQ(told[0], c.error) << c.name;
        }
        // The requests stand in the order they were made: the refused "/x" first, then the
        // refresh, then the repeated "/x" if there is one.
        const auto refresh = server.requests()[1];
        EXPECT_EQ(refresh.body, R"({"refresh":"r"})") << c.name;
        // The refresh token travels in the body alone; the refused access token is not sent along.
        EXPECT_FALSE(refresh.header("authorization")) << c.name;
    }
}

TEST(ApiClient, RefreshAlreadyDoneByAnotherCallerSendsNothing) {
    LoopbackServer server(RefreshScript{{200, R"({"access":"new","refresh":"r2"})"}});
    ApiClient api(server.url(), store_with(R"({"access":"old","refresh":"r"})"));
    // The argument is the access token that was refused, not the one to fetch. This first call
    // matches the current "old", so it goes to the server and moves the pair on to "new".
    ASSERT_TRUE(api.refresh("old"));
    ASSERT_TRUE(api.refresh("old"));  // the pair moved on since "old" was refused
    EXPECT_EQ(count_path(server, "/auth/refresh"), 1u);
}

// The sign-out is placed exactly between the refresh request and its answer. Two promises fix the
// order: refresh_out tells the test that the request has arrived, and signed_out lets the server
// answer. A late success must not store the new pair, and a late refusal must not report an
// expiry.
TEST(ApiClient, SignOutDuringRefreshStaysSignedOut) {
    const struct Case {
        Reply refresh_reply;
        const char* error;
    } cases[] = {
        {{200, R"({"access":"new","refresh":"r2"})"}, "not signed in"},
        // The refusal ends no sign-in: the one it was asked under ended first.
        {{401, ""}, "session expired, sign in again (http 401)"},
    };
    for (const auto& c : cases) {
        // The promises are declared before the server, so they are destroyed after it and the
        // handler does not refer to dead objects.
        std::promise<void> signed_out, refresh_out;
        auto gate = signed_out.get_future().share();
        LoopbackServer server([&](const ReceivedRequest& r) {
            if (r.target == "/auth/refresh") {
                // A promise can be set once and a second set_value throws, so this handler relies
                // on a single refresh per case.
                refresh_out.set_value();
                gate.wait();
                return c.refresh_reply;
            }
            return Reply{401, ""};
        });
        auto store = store_with(R"({"access":"old","refresh":"r"})");
        ApiClient api(server.url(), store);
        std::size_t told = 0;
        api.on_session_expired([&](const std::string&) { ++told; });
        // The async policy is needed. A deferred call would not start before get(), and the wait
        // on the next line would never end.
        auto call = std::async(std::launch::async, [&] { return api.authed("GET", "/x"); });
        refresh_out.get_future().wait();  // the 401 came back and the refresh is out
        // This has to return while the refresh is still unanswered. If logout() waited for the
        // refresh, neither could go on, because the gate opens on the next line.
        api.logout();
        signed_out.set_value();
        auto r = call.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.error);
        // The hook stays silent even for the 401, although the caller still gets the expiry text:
        // the user had already signed out.
        EXPECT_EQ(told, 0u) << c.error;
        EXPECT_FALSE(api.is_signed_in());
        // A new pair written by the late answer would show up here as a stored item.
        EXPECT_FALSE(stored(*store));
    }
}

TEST(ApiClient, KeyringFailuresWarnButMemoryFollows) {
    log::Capture capture;
    auto store = store_with(std::nullopt);
    ApiClient api("https://api.example", store);
    api.logout();  // no item to delete
    // Deleting an item that is not there is reported as a failed write, and the client still ends
    // up signed out.
    EXPECT_EQ(capture.find("keychain write failed", "api").size(), 1u);
    EXPECT_FALSE(api.is_signed_in());

    // No Secret Service at all: the pair lives in memory, silently.
    capture.clear();
    // The records were cleared just above, because the warning from logout() would otherwise spoil
    // the check for silence at the end.
    store->set_unavailable(true);
    api.set_tokens(Tokens{"a", "r"});
    EXPECT_TRUE(api.is_signed_in());
    EXPECT_TRUE(capture.find("keychain write failed").empty());
}

// The new access token and both refresh tokens contain "secret", so one search finds any of them
// in a record. The access token "old" has no such mark; the search for "Bearer" covers its header.
TEST(ApiClient, NoTokenInAnyLogRecord) {
    log::Capture capture;
    LoopbackServer server(RefreshScript{{200, R"({"access":"secret-new","refresh":"secret-r2"})"}});
    auto store = store_with(R"({"access":"old","refresh":"secret-r"})");
    ApiClient api(server.url(), store);
    ASSERT_TRUE(api.authed("GET", "/x"));
    api.logout();
    // The second sign-out finds no item to delete, which brings the keyring warning into the
    // records that are searched.
    api.logout();
    for (const auto& record : capture.records()) {
        // The rendered record is searched rather than its message alone, so a token placed in a
        // field would be found as well.
        auto text = log::render(record);
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("Bearer"), std::string::npos) << text;
    }
}

TEST(Endpoints, MeetingBodies) {
    LoopbackServer server([](const ReceivedRequest& r) {
        // The match is on the whole target, so the "/meetings/.../end" requests fall through to
        // the second answer.
        if (r.target == "/meetings") return Reply{200, R"({"meeting_id":"m1","ws_url":"wss://s/ws","ws_token":"t"})"};
        return Reply{200, R"({"summary":"done","minutes_billed":3})"};
    });
    ApiClient api(server.url(), store_with(R"({"access":"a","refresh":"r"})"));
    // An empty preset id or source language is treated like a missing one: the first body checked
    // below has neither member.
    auto m = api.create_meeting(std::string(""), std::string(""), "en");
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(*m, (MeetingResp{"m1", "wss://s/ws", "t"}));
    ASSERT_TRUE(api.create_meeting(std::string("p1"), std::string("de"), "en"));
    auto end = api.end_meeting("m1", 61, json::array());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->summary, "done");
    EXPECT_EQ(end->minutes_billed, 3);
    // The slash in the id has to arrive as %2F. Sent as it is, "m/1" would add a path segment and
    // address something else.
    ASSERT_TRUE(api.end_meeting("m/1", 5, json::array({json{{"channel", "mic"}, {"text", "hi"}}})));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // nlohmann::json writes its members sorted by key, which is why whole bodies can be compared
    // as text.
    EXPECT_EQ(requests[0].body, R"({"platform_hint":"linux","target_lang":"en"})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].body, R"({"platform_hint":"linux","preset_id":"p1","source_lang":"de","target_lang":"en"})");
    EXPECT_EQ(requests[2].target, "/meetings/m1/end");
    // The empty transcript array is left out of the body, while the one with an entry is sent in
    // full.
    EXPECT_EQ(requests[2].body, R"({"duration_sec":61})");
    EXPECT_EQ(requests[3].target, "/meetings/m%2F1/end");
    EXPECT_EQ(requests[3].body, R"({"duration_sec":5,"transcript":[{"channel":"mic","text":"hi"}]})");
}

TEST(Endpoints, MeetingResponseErrors) {
    // The bodies lack ws_token, give it twice, and are empty. A repeated key is refused even when
    // both values are the same, so no choice between two tokens has to be made.
    for (const char* body : {R"({"meeting_id":"m","ws_url":"u"})", R"({"meeting_id":"m","ws_url":"u","ws_token":"t","ws_token":"t"})", ""}) {
        LoopbackServer server([&](const ReceivedRequest&) { return Reply{200, body}; });
        ApiClient api(server.url(), store_with(R"({"access":"a","refresh":"r"})"));
        auto m = api.create_meeting(std::nullopt, std::nullopt, "en");
        ASSERT_FALSE(m) << body;
        EXPECT_EQ(m.error().text, "meeting response") << body;
    }
}

TEST(Endpoints, SupportTickets) {
    int status = 200;
    std::string body = R"({"id":"T-1"})";
    // Status and body are captured by reference, so the assignments below change the next answer
    // without a new server. The calls run one after another, so each change is made between two
    // requests.
    LoopbackServer server([&](const ReceivedRequest&) { return Reply{status, body}; });
    ApiClient api(server.url(), store_with(R"({"access":"a","refresh":"r"})"));
    EXPECT_EQ(*api.support_ticket("s", "m"), "T-1");
    EXPECT_EQ(server.requests()[0].body, R"({"message":"m","subject":"s"})");
    body = "{}";
    // A ticket answer without an id is still a success, with an empty id, because the service
    // accepted the message.
    EXPECT_EQ(*api.support_ticket("s", "m"), "");
    status = 429;
    auto limited = api.support_ticket("s", "m");
    ASSERT_FALSE(limited);
    EXPECT_TRUE(limited.error().rate_limited());
    EXPECT_EQ(limited.error().text, "POST /support/tickets");
}

// A keyring whose token item sits in a locked collection.
class LockedStore final : public secrets::SecretStore {
public:
    std::expected<std::optional<secrets::SecretString>, secrets::SecretError> lookup(std::string_view,
                                                                                     std::string_view) override {
        // The count lets the test show that start-up asks once and does not keep asking a locked
        // keyring.
        ++lookups;
        // This is an error, unlike the nullopt that stands for a missing item. The client can
        // therefore warn about one and stay silent about the other.
        return std::unexpected(secrets::SecretError{secrets::SecretError::Kind::Locked, "the keyring is locked"});
    }
    std::expected<void, secrets::SecretError> store(std::string_view, std::string_view, std::string_view,
                                                    std::string_view) override {
        // store() and clear() share one counter and report success, so a write shows up in the
        // count and not as a failure.
        ++changes;
        return {};
    }
    std::expected<void, secrets::SecretError> clear(std::string_view, std::string_view) override {
        ++changes;
        return {};
    }
    int lookups = 0;
    int changes = 0;
};

TEST(KeyringLocked, StartUpSaysTheKeyringIsLockedAndTouchesNothing) {
    log::Capture capture;
    // The client shares ownership of the store, and this handle is kept to read the counters
    // afterwards.
    auto store = std::make_shared<LockedStore>();
    ApiClient api("https://api.example", store);
    EXPECT_FALSE(api.is_signed_in());
    EXPECT_EQ(store->lookups, 1);
    // The sign-in behind the lock may still be good, so start-up must neither overwrite nor clear
    // it.
    EXPECT_EQ(store->changes, 0);
    auto warnings = capture.find("keyring is locked, the sign-in was not loaded", "api");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].field("error"), "the keyring is locked");
    EXPECT_EQ(capture.find("api client ready")[0].field("signed_in"), "false");

    // A missing item is still the silent signed-out start.
    log::Capture quiet;
    ApiClient signed_out("https://api.example", store_with(std::nullopt));
    EXPECT_TRUE(quiet.find("keyring is locked, the sign-in was not loaded").empty());
}

// Text that is not UTF-8 (a device name, a log line) in any request body is
// sent with U+FFFD in its place; no method lets an exception out.
TEST(ApiBodies, TextThatIsNotUtf8IsReplacedNeverThrown) {
    // The bytes FF and FE cannot occur in UTF-8, and they sit mid-text to show that what surrounds
    // them is kept. Each is replaced on its own, so two bad bytes become two U+FFFD, three bytes
    // apiece.
    const std::string bad = "mic \xff\xfe(2)";
    const std::string replaced = "mic \xEF\xBF\xBD\xEF\xBF\xBD(2)";
    LoopbackServer server([](const ReceivedRequest& r) {
        if (r.target == "/meetings") return Reply{200, R"({"meeting_id":"m","ws_url":"wss://s/ws","ws_token":"t"})"};
        if (r.target == "/auth/refresh") return Reply{200, R"({"access":"a2","refresh":"r2"})"};
        return Reply{200, "{}"};
    });
    auto store = store_with(R"({"access":"a","refresh":"r"})");
    ApiClient api(server.url(), store);
    Preset preset;
    preset.name = bad;
    // Each entry pairs the expected request target with a call that puts the bad text into its
    // body. The lambdas refer to the locals above, which outlive the loop.
    const std::vector<std::pair<std::string, std::function<bool()>>> calls = {
        {"/support/tickets", [&] { return api.support_ticket("s", bad).has_value(); }},
        {"/meetings", [&] { return api.create_meeting(std::nullopt, std::nullopt, bad).has_value(); }},
        {"/meetings/m/end", [&] { return api.end_meeting("m", 1, json::array({json{{"text", bad}}})).has_value(); }},
        {"/presets", [&] { return api.preset_save(preset).has_value(); }},
        {"/byok/keys", [&] { return api.byok_put("openai", bad).has_value(); }},
        {"/x", [&] { return api.authed("POST", "/x", json{{"line", bad}}).has_value(); }},
    };
    for (const auto& [target, call] : calls) {
        // The result is declared outside the macro and starts as false, so a call that throws is
        // also reported as one that did not succeed.
        bool ok = false;
        EXPECT_NO_THROW(ok = call()) << target;
        EXPECT_TRUE(ok) << target;
        auto requests = server.requests();
        ASSERT_FALSE(requests.empty()) << target;
        // The calls run in sequence, so the last recorded request belongs to the call just made.
        EXPECT_EQ(requests.back().target, target);
        EXPECT_NE(requests.back().body.find(replaced), std::string::npos) << target << ": " << requests.back().body;
    }

    // A pair that holds such bytes is kept and renewed the same way.
    EXPECT_NO_THROW(api.set_tokens(Tokens{"a", "r" + bad}));
    EXPECT_TRUE(api.is_signed_in());
    // This is declared here because EXPECT_NO_THROW puts its statement in a block of its own.
    ApiResult<void> renewed;
    // The argument has to equal the access token set above. For another one the client would take
    // the pair as already renewed and send nothing.
    EXPECT_NO_THROW(renewed = api.refresh("a"));
    ASSERT_TRUE(renewed) << renewed.error().text;
    auto refresh = server.requests().back();
    EXPECT_EQ(refresh.target, "/auth/refresh");
    EXPECT_EQ(refresh.body, R"({"refresh":"r)" + replaced + R"("})");
}

}  // namespace
}  // namespace lorva::api
