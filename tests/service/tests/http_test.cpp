// The HTTP side of the test service: API routes, the Google stand-in,
// usage-event and crash-report capture, overrides and the request log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "lorva/test_service/fixture.hpp"
#include "util.hpp"
#include "seal.hpp"

namespace lorva::test_service {
namespace {

using nlohmann::json;

// All tests share one running service and start from a reset state, so they do not depend on each
// other's order or leftovers.
class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    // Resets the state inside the service through TestService. service.reset() above is the
    // pointer's own reset and destroys the service.
    void SetUp() override { service->reset(); }

    // Sends a JSON request. A null body means no body and no Content-Type, which differs from an
    // empty object; an empty access token means no Authorization header, as the 401 checks need.
    static HttpReply call(const std::string& method, const std::string& target, const json& body = nullptr,
                          const std::string& access = {}) {
        Headers headers;
        if (!access.empty()) headers.emplace_back("Authorization", "Bearer " + access);
        std::string text;
        if (!body.is_null()) {
            text = body.dump();
            headers.emplace_back("Content-Type", "application/json");
        }
        return service->request(method, target, text, headers);
    }
    // The device object that the sign-in calls below send along.
    static inline const json kDevice = {{"name", "test box"}, {"platform", "linux"}};
    static inline std::unique_ptr<TestService> service;
};

// The listening TCP sockets of a process, as "address:port" in /proc/net's
// hexadecimal form, e.g. "0100007F:1F90" for 127.0.0.1:8080.
std::multiset<std::string> listening_sockets(pid_t pid) {
    // /proc/net/tcp lists sockets of other processes too, so the sockets of this one are first
    // found by inode through its open descriptors.
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        // "socket:[" is 8 characters and the closing bracket one more: "socket:[12345]" has 14,
        // and substr(8, 5) gives "12345".
        if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    // A multiset, so that two sockets on the same address and port would both show up.
    std::multiset<std::string> out;
    // The IPv6 table is read as well, or a listener on an IPv6 address would go unnoticed.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream row(line);
            // Reads the first ten columns in order; the inode is the tenth. The two queue sizes
            // are joined by a colon and so count as one column, as do the timer fields.
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.contains(inode)) out.insert(local);  // 0A: LISTEN
        }
    }
    return out;
}

std::string loopback_socket(std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "0100007F:%04X", port);
    return text;
}

// Compares the complete set, so an extra listener or one on all interfaces (address 00000000)
// fails the test as surely as a missing one.
TEST_F(HttpTest, ListensOnTheLoopbackAddressOnly) {
    auto sockets = listening_sockets(service->pid());
    // Collected only for the failure message.
    std::string all;
    for (const auto& s : sockets) all += s + " ";
    EXPECT_EQ(sockets, (std::multiset<std::string>{loopback_socket(service->port()),
                                                   loopback_socket(service->tls_port()),
                                                   loopback_socket(service->tls_wrong_host_port())}))
        << all;
}

TEST_F(HttpTest, EmailCodeSignInGivesATokenPairForMe) {
    EXPECT_EQ(call("POST", "/auth/magic", {{"email", "not-an-address"}}).status, 400u);
    ASSERT_EQ(call("POST", "/auth/magic", {{"email", "ann@example.com"}}).status, 200u);
    // Fetched through the fixture, in place of reading the e-mail.
    auto code = service->email_code("ann@example.com");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);

    // The right code still works after this, so a failed attempt does not use it up.
    auto wrong = call("POST", "/auth/magic/verify", {{"code", "x"}, {"device", kDevice}, {"email", "ann@example.com"}});
    EXPECT_EQ(wrong.status, 401u);
    auto ok = call("POST", "/auth/magic/verify", {{"code", *code}, {"device", kDevice}, {"email", "ann@example.com"}});
    ASSERT_EQ(ok.status, 200u);
    auto pair = ok.json();
    ASSERT_TRUE(pair["access"].is_string());
    ASSERT_TRUE(pair["refresh"].is_string());
    // A code is used once.
    EXPECT_EQ(call("POST", "/auth/magic/verify", {{"code", *code}, {"device", kDevice}, {"email", "ann@example.com"}})
                  .status,
              401u);

    // The token alone identifies the account; the request does not name the e-mail.
    auto me = call("GET", "/me", nullptr, pair["access"]).json();
    EXPECT_EQ(me["user"]["email"], "ann@example.com");
    EXPECT_FALSE(me["user"]["id"].get<std::string>().empty());
    EXPECT_EQ(me["entitlement"]["plan"], "free");
    EXPECT_EQ(me["entitlement"]["minutes_limit"], 40);
    EXPECT_EQ(call("GET", "/me").status, 401u);
    EXPECT_EQ(call("GET", "/auth/providers").json(), json({{"apple_desktop", true}, {"google", true}}));
}

TEST_F(HttpTest, AnExpiredAccessTokenIsRenewedByRefresh) {
    auto session = service->create_session("bob@example.com");
    ASSERT_EQ(call("GET", "/me", nullptr, session.access).status, 200u);
    // Exactly one, because SetUp() cleared the sessions of earlier tests.
    EXPECT_EQ(service->expire_access_tokens(), 1u);
    EXPECT_EQ(call("GET", "/me", nullptr, session.access).status, 401u);

    auto refreshed = call("POST", "/auth/refresh", {{"refresh", session.refresh}});
    ASSERT_EQ(refreshed.status, 200u);
    auto access = refreshed.json()["access"].get<std::string>();
    EXPECT_NE(access, session.access);
    // The renewed token must lead to the same account, not to a new one.
    EXPECT_EQ(call("GET", "/me", nullptr, access).json()["user"]["id"], session.user_id);
    // Refresh tokens rotate: the old one is spent.
    EXPECT_EQ(call("POST", "/auth/refresh", {{"refresh", session.refresh}}).status, 401u);
    // True the first time and false the second: the result tells whether the token was still
    // valid.
    EXPECT_TRUE(service->expire_access_token(access));
    EXPECT_FALSE(service->expire_access_token(access));
}

TEST_F(HttpTest, MeetingsAndSupportTickets) {
    auto s = service->create_session();
    auto created = call("POST", "/meetings", {{"platform_hint", "linux"}, {"target_lang", "de"}}, s.access);
    ASSERT_EQ(created.status, 200u);
    auto m = created.json();
    EXPECT_EQ(m["ws_url"], service->ws_url());
    EXPECT_FALSE(m["ws_token"].get<std::string>().empty());
    // The same request without target_lang, which is required.
    EXPECT_EQ(call("POST", "/meetings", {{"platform_hint", "linux"}}, s.access).status, 400u);

    std::string end = "/meetings/" + m["meeting_id"].get<std::string>() + "/end";
    json transcript = json::array({{{"channel", "mic"}, {"t_end_ms", 900}, {"t_start_ms", 0}, {"text", "hi"}}});
    auto ended = call("POST", end, {{"duration_sec", 61}, {"transcript", transcript}}, s.access);
    ASSERT_EQ(ended.status, 200u);
    // 61 seconds are one second over a minute, so 2 shows that billing rounds up; rounding down or
    // to the nearest minute would give 1.
    EXPECT_EQ(ended.json()["minutes_billed"], 2);
    EXPECT_FALSE(ended.json()["summary"].get<std::string>().empty());
    // The transcript is kept as sent, so tests of a client can compare it whole.
    EXPECT_EQ(service->meetings()[0]["ended_with"]["transcript"], transcript);
    EXPECT_EQ(call("POST", "/meetings/nope/end", {{"duration_sec", 1}}, s.access).status, 404u);

    // Five is the default ticket_limit in State. The sixth ticket, sent right after, gets the 429.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call("POST", "/support/tickets", {{"message", "m"}, {"subject", "s"}}, s.access).status, 200u);
    EXPECT_EQ(call("POST", "/support/tickets", {{"message", "m"}, {"subject", "s"}}, s.access).status, 429u);
}

TEST_F(HttpTest, PresetsAndMultipartContextFiles) {
    auto s = service->create_session();
    json preset = {{"counterpart", "client"}, {"glossary", json::array({{{"term", "a"}, {"translation", "b"}}})},
                   {"goal", "g"}, {"instructions", ""}, {"my_role", "r"}, {"name", "Sales"}, {"source_lang", "en"},
                   {"style", "concise"}};
    auto created = call("POST", "/presets", preset, s.access).json();
    std::string id = created["id"];
    EXPECT_EQ(created["glossary"], preset["glossary"]);
    EXPECT_TRUE(created.contains("updated_at"));
    preset["name"] = "Sales 2";
    EXPECT_EQ(call("PUT", "/presets/" + id, preset, s.access).json()["name"], "Sales 2");
    // Still one preset: the PUT changed the existing one and did not add another.
    EXPECT_EQ(call("GET", "/presets", nullptr, s.access).json().size(), 1u);

    const std::string boundary = "lorva18f2a";
    // Contains a CRLF on purpose: a parser that ended the part at the first line break would keep
    // only "line one". The length is 8 + 2 + 8 = 18.
    const std::string content("line one\r\nline two", 18);
    // The empty line ends the part's headers. The CRLF before the closing delimiter belongs to the
    // delimiter and not to the file, so the size checked below is 18 and not 20.
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"notes.md\"\r\n" +
                       "Content-Type: text/markdown\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    // Uses request() directly because call() sends JSON only.
    auto uploaded = service->request("POST", "/presets/" + id + "/files", body,
                                     {{"Authorization", "Bearer " + s.access},
                                      {"Content-Type", "multipart/form-data; boundary=" + boundary}});
    ASSERT_EQ(uploaded.status, 200u) << uploaded.body;
    auto file = uploaded.json();
    EXPECT_EQ(file["filename"], "notes.md");
    EXPECT_EQ(file["mime"], "text/markdown");
    EXPECT_EQ(file["size"], content.size());
    EXPECT_EQ(service->requests("/presets/" + id + "/files").at(0).body, body);  // byte for byte
    EXPECT_EQ(call("GET", "/presets/" + id + "/files", nullptr, s.access).json().size(), 1u);
    EXPECT_EQ(call("DELETE", "/presets/" + id + "/files/" + file["id"].get<std::string>(), nullptr, s.access).status,
              204u);
    EXPECT_EQ(call("DELETE", "/presets/" + id, nullptr, s.access).status, 204u);
    EXPECT_EQ(call("GET", "/presets", nullptr, s.access).json(), json::array());
}

TEST_F(HttpTest, SealedProviderKeysAreUnsealedWithTheServicePrivateKey) {
    auto s = service->create_session();
    auto pub = call("GET", "/byok/pubkey", nullptr, s.access).json();
    EXPECT_EQ(pub["alg"], "x25519-hkdf-sha256-aes256gcm");
    auto server_key = base64_decode(pub["public_key"].get<std::string>());
    ASSERT_TRUE(server_key);
    ASSERT_EQ(server_key->size(), 32u);

    const std::string key = "sk-test-1234567890";
    auto envelope = testing::seal_for_test(*server_key, key);
    // Sealing adds a fixed 64 bytes: the 18 characters of this key become 82.
    EXPECT_EQ(envelope.size(), 64 + key.size());
    auto put = call("PUT", "/byok/keys", {{"ciphertext", base64_encode(envelope)}, {"provider", "openai"}}, s.access);
    ASSERT_EQ(put.status, 200u) << put.body;
    // The hint shows the last four characters of the key and nothing else of it.
    EXPECT_EQ(put.json()["hint"], "…7890");

    // One flipped bit has to be enough for a refusal, since AES-GCM authenticates what it
    // decrypts.
    auto tampered = envelope;
    tampered[50] ^= 1;
    EXPECT_EQ(
        call("PUT", "/byok/keys", {{"ciphertext", base64_encode(tampered)}, {"provider", "groq"}}, s.access).status,
        400u);

    auto received = service->byok_received();
    // Both attempts are recorded, the refused one with ok set to false.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["key"], key);
    EXPECT_EQ(received[1]["ok"], false);
    auto keys = call("GET", "/byok/keys", nullptr, s.access).json()["keys"];
    // The refused key for groq was not stored, so openai is the only one listed.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["provider"], "openai");
    EXPECT_EQ(call("DELETE", "/byok/keys/openai", nullptr, s.access).status, 204u);
    EXPECT_EQ(call("GET", "/byok/keys", nullptr, s.access).json()["keys"], json::array());
}

TEST_F(HttpTest, GoogleStandInChecksPkceAndHandsAnIdTokenToTheService) {
    // With the S256 method the challenge is the SHA-256 of the verifier in unpadded base64url, so
    // these two constants can only be changed together.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    const std::string redirect = "http://127.0.0.1:5555";
    std::string query = "response_type=code&client_id=abc.apps&redirect_uri=" + percent_encode(redirect) +
                        "&scope=openid%20email%20profile&code_challenge=" + challenge +
                        "&code_challenge_method=S256&state=st4te&prompt=select_account";
    // The redirect is not followed, so its Location can be examined.
    auto authorized = service->request("GET", "/o/oauth2/v2/auth?" + query);
    ASSERT_EQ(authorized.status, 302u) << authorized.body;
    auto location = authorized.header("Location");
    ASSERT_TRUE(location.starts_with(redirect + "/?code=")) << location;
    EXPECT_TRUE(location.ends_with("&state=st4te"));
    // "/?code=" is 7 characters and the redirect address 21, so the code starts at index 28 and
    // runs up to the first '&'.
    std::string code = location.substr(redirect.size() + 7, location.find('&') - redirect.size() - 7);

    // Out of order parameters are refused.
    EXPECT_EQ(service->request("GET", "/o/oauth2/v2/auth?client_id=abc.apps&response_type=code").status, 400u);

    // Repeats the client_id and redirect_uri of the authorize request; the verifier proves that
    // the same client started the sign-in.
    auto form = [&](const std::string& v) {
        return "code=" + code + "&client_id=abc.apps&client_secret=s3cret&redirect_uri=" + percent_encode(redirect) +
               "&grant_type=authorization_code&code_verifier=" + v;
    };
    Headers form_type = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto token = service->request("POST", "/token", form(verifier), form_type);
    ASSERT_EQ(token.status, 200u) << token.body;
    std::string id_token = token.json()["id_token"];
    EXPECT_EQ(service->request("POST", "/token", form(verifier), form_type).status, 400u);  // codes are single-use

    // Only an id token that the token endpoint handed out is accepted.
    EXPECT_EQ(call("POST", "/auth/google", {{"device", kDevice}, {"id_token", "forged"}}).status, 401u);
    auto signed_in = call("POST", "/auth/google", {{"device", kDevice}, {"id_token", id_token}});
    ASSERT_EQ(signed_in.status, 200u);
    // The account comes from google_email in State, which holds this address by default.
    EXPECT_EQ(call("GET", "/me", nullptr, signed_in.json()["access"]).json()["user"]["email"],
              "google.user@example.com");

    // With Google sign-in switched off the answer is 503 even for an unknown id token, so the
    // provider is checked before the token.
    service->set_providers(false, true);
    EXPECT_EQ(call("POST", "/auth/google", {{"device", kDevice}, {"id_token", "x"}}).status, 503u);
}

TEST_F(HttpTest, WrongPkceVerifierIsRefused) {
    std::string query = "response_type=code&client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A9&scope=openid%20email%"
                        "20profile&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method="
                        "S256&state=s&prompt=select_account";
    auto location = service->request("GET", "/o/oauth2/v2/auth?" + query).header("Location");
    // "code=" is 5 characters long; the code is what lies between it and the next '&'.
    std::string code = location.substr(location.find("code=") + 5, location.find('&') - location.find("code=") - 5);
    // All other fields match the authorize request, so the verifier is the only reason left for
    // the refusal.
    auto token = service->request(
        "POST", "/token",
        "code=" + code +
            "&client_id=c&client_secret=s&redirect_uri=http%3A%2F%2F127.0.0.1%3A9&grant_type=authorization_code&"
            "code_verifier=wrong",
        {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(token.status, 400u);
    EXPECT_EQ(token.json()["error"], "invalid_grant");
}

TEST_F(HttpTest, AppleStartRedirectsWithAHandoffThatTheExchangeAccepts) {
    auto start = service->request("GET", "/auth/apple/start?port=4321");
    ASSERT_EQ(start.status, 302u);
    auto location = start.header("Location");
    ASSERT_TRUE(location.starts_with("http://127.0.0.1:4321/?handoff=")) << location;
    // The handoff is percent-encoded in the URL and has to be decoded before it goes into a JSON
    // body.
    auto handoff = percent_decode(location.substr(location.find('=') + 1), true);
    auto pair = call("POST", "/auth/apple/exchange", {{"device", kDevice}, {"handoff", handoff}});
    EXPECT_EQ(pair.status, 200u);
    // A handoff works once, like the e-mail code.
    EXPECT_EQ(call("POST", "/auth/apple/exchange", {{"device", kDevice}, {"handoff", handoff}}).status, 401u);
    EXPECT_EQ(service->request("GET", "/auth/apple/start?port=x").status, 400u);
}

TEST_F(HttpTest, UsageBatchesAndCrashEnvelopesAreRecorded) {
    json batch = {{"api_key", "phc_test"},
                  {"batch", json::array({{{"event", "app_launched"}, {"properties", {{"platform", "linux"}}}}})}};
    auto sent = service->request("POST", "/capture/", batch.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(sent.status, 200u);
    auto batches = service->usage_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["batch"], batch["batch"]);
    EXPECT_EQ(batches[0]["content_type"], "application/json");

    std::string event = R"({"event_id":"0123456789abcdef0123456789abcdef","level":"fatal"})";
    // The first item gives its length and the second does not, so both ways of finding the end of
    // a payload are used.
    std::string envelope = R"({"event_id":"0123456789abcdef0123456789abcdef","dsn":"http://k@127.0.0.1/42"})"
                           "\n" R"({"type":"event","length":)" +
                           std::to_string(event.size()) + "}\n" + event + "\n" +
                           R"({"type":"session"})" "\n" R"({"status":"crashed"})" "\n";
    auto crash = service->request("POST", "/api/42/envelope/", envelope,
                                  {{"Content-Type", "application/x-sentry-envelope"},
                                   {"X-Sentry-Auth", "Sentry sentry_key=k, sentry_version=7"}});
    ASSERT_EQ(crash.status, 200u) << crash.body;
    // The id is answered from the envelope's header.
    EXPECT_EQ(crash.json()["id"], "0123456789abcdef0123456789abcdef");
    auto envelopes = service->crash_envelopes();
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(envelopes[0]["project"], "42");
    EXPECT_EQ(envelopes[0]["auth"], "Sentry sentry_key=k, sentry_version=7");
    ASSERT_EQ(envelopes[0]["items"].size(), 2u);
    EXPECT_EQ(envelopes[0]["items"][0]["payload"]["level"], "fatal");
    EXPECT_EQ(envelopes[0]["items"][1]["payload"]["status"], "crashed");
    // The very first line must already be a JSON object, so this body is refused as malformed.
    EXPECT_EQ(service->request("POST", "/api/42/envelope/", "not json").status, 400u);
}

TEST_F(HttpTest, OverridesAndTheRequestLog) {
    // With times at 1 the override answers the first call and is then used up; the second call
    // reaches the real route.
    service->override_route({.method = "POST", .path = "/support/tickets", .status = 429, .body = "slow down",
                             .times = 1});
    auto s = service->create_session();
    EXPECT_EQ(call("POST", "/support/tickets", {{"message", "m"}, {"subject", "s"}}, s.access).body, "slow down");
    EXPECT_EQ(call("POST", "/support/tickets", {{"message", "m"}, {"subject", "s"}}, s.access).status, 200u);

    service->override_route({.path = "/auth/providers", .delay = std::chrono::milliseconds(50)});
    EXPECT_EQ(call("GET", "/auth/providers").status, 200u);  // answered by the route, late
    service->clear_overrides();

    // No route matches this path, but the request is recorded before routing and so appears in the
    // log all the same.
    service->request("POST", "/anything?x=1", "payload", {{"X-First", "1"}, {"X-Second", "2"}});
    ASSERT_TRUE(service->wait_requests("/anything", 1));
    auto logged = service->requests("/anything").at(0);
    EXPECT_EQ(logged.method, "POST");
    EXPECT_EQ(logged.query, "x=1");
    EXPECT_EQ(logged.body, "payload");
    // Sent as "X-Second": the lookup ignores case.
    EXPECT_EQ(logged.header("x-second"), "2");
    // Two tickets, one providers request and one to /anything. The calls of the fixture itself,
    // such as create_session(), are not in the log.
    EXPECT_EQ(service->requests().size(), 4u);
    // Nothing asks for this path, so the wait has to give up after 20 ms and return false.
    EXPECT_FALSE(service->wait_requests("/never", 1, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace lorva::test_service
