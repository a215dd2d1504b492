// Google and Apple sign-in through a browser: a small program placed first on
// PATH as "xdg-open" follows the redirects as a browser would, through the
// test service's Apple routes and its stand-in for Google's endpoints.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "auth_env.hpp"
#include "loopback_server.hpp"
#include "lorva/api/device.hpp"
#include "lorva/apple_auth/sign_in.hpp"
#include "lorva/google_auth/pkce.hpp"
#include "lorva/google_auth/redirect_request.hpp"
#include "lorva/google_auth/sign_in.hpp"
#include "lorva/lib/commands/auth.hpp"
#include "lorva/net/http.hpp"
#include "lorva/test_support/env.hpp"
#include "lorva/test_support/stand_in.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace lorva::lib {
namespace {

using namespace std::chrono_literals;
using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using nlohmann::json;
using test_support::ScopedEnv;

// Takes the Google and Apple sign-ins from the command to the stored token pair, with a fake
// browser in the place of xdg-open. The browser logs the addresses it requests and its last
// answer, and the tests read that log through lines_of; a log that does not exist yet reads as no
// lines. The test service is shared by the suite and reset before each test, so a test sets the
// providers and the Google account before it signs in. Where a test needs odd answers from Google,
// a LoopbackServer takes over one endpoint.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Adds the fake browser to AuthTest, whose service, configuration and keyring clean-up it keeps.
// Tests that need another xdg-open use a fixture of their own, since this one has already placed
// its link under that name.
class BrowserSignIn : public testing::AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        // The directory is new for each test, so the name is free; create_symlink would throw if
        // it were taken.
        std::filesystem::create_symlink(LORVA_FAKE_BROWSER, bin_.path() / "xdg-open");
    }

    // Every address the browser requested, then "status: …" and "body: …" of
    // its last answer. The browser runs detached: wait until it is done.
    std::vector<std::string> browser_log() const {
        // The "body: " line is the last one written and so marks the end. After 200 waits of 20
        // ms, 4 s in all, whatever is there is returned, possibly nothing, which is why callers
        // assert the size before they index.
        for (int i = 0; i < 200; ++i) {
            auto lines = lines_of(log_file());
            if (!lines.empty() && lines.back().starts_with("body: ")) return lines;
            std::this_thread::sleep_for(20ms);
        }
        return lines_of(log_file());
    }
    std::filesystem::path log_file() const { return bin_.path() / "browser.log"; }

    // Declared before the two variables because both are built from its path; it is also destroyed
    // after them, so neither outlives the directory it points to.
    test_support::TempDir bin_;
    // The old PATH stays behind the new directory so that other programs, such as secret-tool, are
    // still found. An unset PATH gives an empty tail, as a string must not be built from a null
    // pointer.
    ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
    // Has to name the same file as log_file(), which is where the tests look.
    ScopedEnv log_{"LORVA_FAKE_BROWSER_LOG", (bin_.path() / "browser.log").string()};
};

TEST_F(BrowserSignIn, GoogleReturnsTheAccountAndStoresThePair) {
    service->set_providers(true, true);
    service->set_google("g.user@example.com");
    testing::AppRun run(config());
    auto account = run.call("auth_google");
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "g.user@example.com");
    auto stored = testing::keyring_item(api::kTokensService, api::kTokensAccount);
    ASSERT_TRUE(stored);
    // The keyring item is JSON, and its access token must be the one the running client holds.
    EXPECT_EQ(json::parse(*stored)["access"], *run.state().api->access());

    // The authorization address: the eight parameters in order, the redirect
    // to the listener's port encoded; the token request sends the same
    // redirect address as a form field.
    const auto visited = browser_log();
    ASSERT_GE(visited.size(), 2u);
    const std::string& authorize = visited[0];
    const std::string prefix = service->http_url() + "/o/oauth2/v2/auth?response_type=code&client_id=" +
                               "desktop-test.apps.googleusercontent.com&redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    ASSERT_TRUE(authorize.starts_with(prefix)) << authorize;
    // The prefix ends just behind the encoded colon, so the text up to the next '&' is the port:
    // from "43210&scope=..." it takes "43210".
    const std::string port = authorize.substr(prefix.size(), authorize.find('&', prefix.size()) - prefix.size());
    EXPECT_TRUE(authorize.find("&scope=openid%20email%20profile&code_challenge=") != std::string::npos) << authorize;
    EXPECT_TRUE(authorize.find("&code_challenge_method=S256&state=") != std::string::npos) << authorize;
    EXPECT_TRUE(authorize.ends_with("&prompt=select_account")) << authorize;
    // The second address is the redirect to the listener; without its query it must carry the port
    // announced in the first.
    EXPECT_EQ(visited[1].substr(0, visited[1].find('?')), "http://127.0.0.1:" + port + "/");
    // Log entries are split at newlines, so this equality also needs the success page to be a
    // single line.
    EXPECT_EQ(visited.back(), "body: " + std::string(google_auth::success_page()));

    const auto token_requests = service->requests("/token");
    ASSERT_EQ(token_requests.size(), 1u);
    // The neighbouring '&' and "&grant_type=" enclose the value, so a longer or shorter address
    // would not match.
    EXPECT_NE(token_requests[0].body.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + port + "&grant_type="),
              std::string::npos)
        << token_requests[0].body;
    const auto exchange = service->requests("/auth/google").at(0).json();
    EXPECT_EQ(exchange["device"], json({{"name", api::device_name()}, {"platform", "linux"}}));

    // Events are queued, so without the flush the service might not have this one yet when it is
    // asked.
    run.state().telemetry->flush_blocking();
    const auto signed_in = usage_event("sign_in_completed");
    ASSERT_FALSE(signed_in.is_null());
    EXPECT_EQ(signed_in["properties"]["method"], "google");
}

TEST_F(BrowserSignIn, AppleReturnsTheAccountAndStoresThePair) {
    service->set_providers(false, true);
    auto settings = config();
    // Two trailing slashes on the configured address must not show up in the start address, which
    // is checked below with a single slash before "auth".
    settings.api = service->http_url() + "//";
    testing::AppRun run(settings);
    auto account = run.call("auth_apple");
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "apple.user@example.com");
    auto stored = testing::keyring_item(api::kTokensService, api::kTokensAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::parse(*stored)["access"], *run.state().api->access());

    const auto visited = browser_log();
    ASSERT_GE(visited.size(), 2u);
    EXPECT_TRUE(visited[0].starts_with(service->http_url() + "/auth/apple/start?port=")) << visited[0];
    EXPECT_EQ(visited.back(), "body: " + std::string(google_auth::success_page()));
    // The same rule without a browser: one trailing slash is dropped and the port is put in as
    // given.
    EXPECT_EQ(apple_auth::start_url("https://api.example.com/", 4321), "https://api.example.com/auth/apple/start?port=4321");

    run.state().telemetry->flush_blocking();
    const auto signed_in = usage_event("sign_in_completed");
    ASSERT_FALSE(signed_in.is_null());
    EXPECT_EQ(signed_in["properties"]["method"], "apple");
}

// A redirect with another state is not this attempt's: the browser gets the
// 404 answer, its code never reaches Google, and the attempt waits on for
// its own redirect, which finishes it.
TEST_F(BrowserSignIn, AStateMismatchSendsNoTokenRequest) {
    service->set_providers(true, true);
    service->set_google("g.user@example.com");
    // An authorization endpoint that sends the browser back with a code of
    // its own and another state, keeping the real authorization's query.
    std::promise<std::string> authorization;
    // Taken before the server exists, as its handler fulfils the promise. The promise is declared
    // ahead of the server, so the reference the handler holds stays valid for as long as the
    // server runs.
    auto authorized = authorization.get_future();
    LoopbackServer forger([&](const ReceivedRequest& r) -> net::testing::Reply {
        const std::string query = r.target.substr(r.target.find('?') + 1);
        // A promise can be set only once, so this handler serves a single authorization request.
        authorization.set_value(query);
        // 13 is the length of "redirect_uri=", so start is the first character of the value, which
        // runs to the next '&'.
        const auto start = query.find("redirect_uri=") + 13;
        const std::string redirect = google_auth::urldecode(query.substr(start, query.find('&', start) - start));
        return {.status = 302, .body = "", .headers = {{"Location", redirect + "/?code=stolen&state=forged"}}};
    });
    auto settings = config();
    settings.google_auth_url = forger.url() + "/o/oauth2/v2/auth";
    testing::AppRun run(settings);
    // Runs on a thread of its own because the command does not return until its redirect has come,
    // and the test has to send that redirect. The future of std::async waits in its destructor, so
    // a failed assertion below still waits for the call before the application goes.
    auto signing_in = std::async(std::launch::async, [&] { return run.call("auth_google"); });

    const auto visited = browser_log();
    ASSERT_GE(visited.size(), 3u);
    // The last two entries are the status and the body of the answer to the forged redirect; the
    // body is empty.
    EXPECT_EQ(visited[visited.size() - 2], "status: 404");
    EXPECT_EQ(visited.back(), "body: ");
    // Still no result after another 300 ms: the forged redirect neither finished nor failed the
    // attempt.
    EXPECT_EQ(signing_in.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    // The browser's own redirect from Google, as the stand-in gives it.
    const auto location =
        service->request("GET", "/o/oauth2/v2/auth?" + authorized.get()).header("Location");
    ASSERT_TRUE(location.starts_with("http://127.0.0.1:")) << location;
    // A plain request takes the browser's part here. The location was made from the saved query,
    // so it carries the state this attempt is waiting for.
    const auto answer = net::Client({}).send({.method = "GET", .url = location});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, google_auth::success_page());

    auto account = signing_in.get();
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "g.user@example.com");
    const auto token_requests = service->requests("/token");
    ASSERT_EQ(token_requests.size(), 1u);
    EXPECT_EQ(token_requests[0].body.find("stolen"), std::string::npos) << token_requests[0].body;
    EXPECT_TRUE(token_requests[0].body.starts_with("code=gc-")) << token_requests[0].body;
}

TEST_F(BrowserSignIn, FailuresOfTheFlows) {
    service->set_providers(false, false);
    testing::AppRun run(config());

    // Google is switched off at the service: the exchange's own text.
    service->set_google("g.user@example.com");
    auto off = run.call("auth_google");
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "Sign in with Google is not enabled on this server yet");

    service->set_google("g.user@example.com", "access_denied");
    auto cancelled = run.call("auth_google");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "sign-in was cancelled in the browser");

    // Makes only the next run_blocking fail, so it has to be armed again for the second command.
    // The text after the prefix is the shell's own.
    run.shell().fail_next("run_blocking", "no thread left");
    auto no_worker = run.call("auth_apple");
    ASSERT_FALSE(no_worker);
    EXPECT_EQ(no_worker.error(), "apple sign-in: no thread left");
    run.shell().fail_next("run_blocking", "no thread left");
    auto no_google_worker = run.call("auth_google");
    ASSERT_FALSE(no_google_worker);
    EXPECT_EQ(no_google_worker.error(), "google sign-in: no thread left");
    // None of the four failed attempts may leave the client signed in.
    EXPECT_FALSE(run.state().api->is_signed_in());
}

TEST_F(BrowserSignIn, WithoutAClientSecretNoBrowserOpens) {
    auto settings = config();
    // A secret of blanks counts as none.
    settings.google_client_secret = "  ";
    testing::AppRun run(settings);
    auto account = run.call("auth_google");
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error(), "google sign-in is not configured in this build");
    // The fake browser is what writes this log, so a missing file stands for no launch.
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(BrowserSignIn, GoogleTokenAnswers) {
    const std::string long_body(400, 'e');
    // An error status quotes the body, cut here from 400 characters to 160. An id_token that is
    // absent, blank or not a string gets the same text, while a body that is not JSON gets
    // another. The last row shows that blanks and the newline around a good token are trimmed.
    const struct Case {
        int status;
        std::string body;
        std::string expected;  // the id token, or the error
        bool ok;
    } cases[] = {
        {400, long_body, "Google rejected the sign-in (http 400): " + long_body.substr(0, 160), false},
        {200, R"({"access_token":"x"})", "Google did not return an id_token", false},
        {200, R"({"id_token":"   "})", "Google did not return an id_token", false},
        {200, R"({"id_token":5})", "Google did not return an id_token", false},
        {200, "<html>", "Google's token response was not JSON", false},
        {200, R"({"id_token":" tok.en \n"})", "tok.en", true},
    };
    for (const auto& c : cases) {
        // A new server for each case, so the request count below starts from zero.
        LoopbackServer google([&](const ReceivedRequest&) { return net::testing::Reply{c.status, c.body}; });
        const google_auth::GoogleClient client{"desktop-test", "secret", service->http_url() + "/o/oauth2/v2/auth",
                                               google.url() + "/token"};
        auto token = google_auth::sign_in(client, 10s);
        if (c.ok) {
            ASSERT_TRUE(token) << token.error();
            EXPECT_EQ(*token, c.expected);
        } else {
            ASSERT_FALSE(token) << c.body;
            EXPECT_EQ(token.error(), c.expected);
        }
        // The form's six fields in order.
        const auto requests = google.requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& body = requests[0].body;
        EXPECT_TRUE(body.starts_with("code=gc-")) << body;
        EXPECT_NE(body.find("&client_id=desktop-test&client_secret=secret&redirect_uri=http%3A%2F%2F127.0.0.1%3A"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("&grant_type=authorization_code&code_verifier="), std::string::npos) << body;
        EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    }
}

// A browser that cannot start ends both sign-ins at once with their own
// text, instead of after the wait for the redirect.
class LaunchFailures : public testing::AuthTest {};

TEST_F(LaunchFailures, BrowserSignInEndsWhenTheBrowserFailsAtOnce) {
    service->set_providers(true, true);
    service->set_google("g.user@example.com");
    test_support::StandIns programs(test_support::StandIns::OnPath::First);
    // The program starts and ends at once with status 3, so the failure shows in its exit code,
    // not in the launch itself.
    programs.exits("xdg-open", 3);
    testing::AppRun run(config());
    for (const std::string command : {"auth_google", "auth_apple"}) {
        auto account = run.call(command);
        ASSERT_FALSE(account) << command;
        EXPECT_EQ(account.error(), "could not open your browser") << command;
    }
    // With no browser there is no redirect and no code, hence nothing to exchange.
    EXPECT_TRUE(service->requests("/token").empty());
    EXPECT_FALSE(run.state().api->is_signed_in());
}

TEST_F(BrowserSignIn, ProofKeyValues) {
    // RFC 7636, appendix B.
    EXPECT_EQ(google_auth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto one = google_auth::random_token();
    auto two = google_auth::random_token();
    ASSERT_TRUE(one && two);
    // 32 bytes are 256 bits, and at six bits a character without padding that makes 43 characters.
    EXPECT_EQ(one->size(), 43u);
    EXPECT_NE(*one, *two);
    EXPECT_EQ(one->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The bits 11111011 11111111 split into 62, 63 and 60, which are '-', '_' and '8'. The input
    // reaches both characters that differ from plain base64, and its length would call for a '=',
    // which must be left off.
    EXPECT_EQ(google_auth::base64url("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace lorva::lib
