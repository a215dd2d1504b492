// The loopback listener against raw sockets: the exact bytes of every
// answer, the decisions on the request line, the bounds on one connection,
// and the percent-encoding of the browser flows.
#include "lorva/google_auth/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "lorva/google_auth/redirect_request.hpp"
#include "lorva/test_support/env.hpp"
#include "lorva/test_support/stand_in.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace lorva::google_auth {
namespace {

using namespace std::chrono_literals;

// The two pages as the browser must receive them, written out whole.
const std::string kSuccessPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Lorva — Signed in</title>"
    "<body style=\"font:16px/1.5 -apple-system,Segoe UI,sans-serif;display:grid;place-items:center;height:100vh;"
    "margin:0;background:#0e0f12;color:#e9eaee\"><div style=\"text-align:center\"><h1 style=\"font-size:20px;"
    "margin:0 0 8px\">Signed in</h1><p style=\"margin:0;color:#9aa0aa\">You can close this tab and go back to "
    "Lorva.</p></div>";
const std::string kFailurePage =
    "<!doctype html><meta charset=\"utf-8\"><title>Lorva — Sign-in failed</title>"
    "<body style=\"font:16px/1.5 -apple-system,Segoe UI,sans-serif;display:grid;place-items:center;height:100vh;"
    "margin:0;background:#0e0f12;color:#e9eaee\"><div style=\"text-align:center\"><h1 style=\"font-size:20px;"
    "margin:0 0 8px\">Sign-in failed</h1><p style=\"margin:0;color:#9aa0aa\">Go back to Lorva and try again.</p>"
    "</div>";

std::string page_answer(const std::string& page, std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n" + page;
}
const std::string kSuccess = page_answer(kSuccessPage, 395);
const std::string kFailure = page_answer(kFailurePage, 392);
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    return out;
}

// Sends `raw` as one connection, closes its sending side, and returns
// everything answered until close.
std::string send_request(std::uint16_t port, const std::string& raw) {
    const int fd = connect_to(port);
    ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

struct Waiting {
    Listener listener = *Listener::open_loopback();
    std::uint16_t port = *listener.port();
    std::future<Result<std::string>> outcome;

    Waiting(std::string awaited, std::optional<std::string> state, std::chrono::milliseconds limit = 10s,
            WaitLimits limits = {}) {
        outcome = std::async(std::launch::async, [this, awaited, state, limit, limits] {
            return wait_for_code(listener, awaited, state ? std::optional<std::string_view>(*state) : std::nullopt,
                                 limit, limits);
        });
    }
};

TEST(RedirectListener, AnswersEachRequestLineWithTheExactBytes) {
    struct Step {
        std::string request;
        std::string answer;
    };
    const struct Case {
        std::string awaited;
        std::optional<std::string> state;
        std::vector<Step> steps;  // all but the last get the 404 and the wait goes on
        std::optional<std::string> value;
        std::string error;
    } cases[] = {
        {"code", "s1", {{"GET /?code=abc&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n", kSuccess}}, "abc", ""},
        // A value with another state or none is not this attempt's.
        {"code", "s2",
         {{"GET /?code=abc&state=s1 HTTP/1.1\r\n\r\n", k404}, {"GET /?code=abc HTTP/1.1\r\n\r\n", k404},
          {"GET /?code=def&state=s2 HTTP/1.1\r\n\r\n", kSuccess}},
         "def", ""},
        {"code", "s1",
         {{"GET /favicon.ico HTTP/1.1\r\n\r\n", k404}, {"GET /?state=s1&code=x%20y HTTP/1.1\r\n\r\n", kSuccess}},
         "x y", ""},
        {"handoff", {}, {{"GET /callback?handoff=a%2Fb+c HTTP/1.1\r\n\r\n", kSuccess}}, "a/b c", ""},
        {"code", {}, {{"GET /?error=access_denied HTTP/1.1\r\n\r\n", kFailure}}, {}, "sign-in was cancelled in the browser"},
        {"code", "s1", {{"GET /?error=user_cancelled_authorize&state=s1 HTTP/1.1\r\n\r\n", kFailure}}, {},
         "sign-in was cancelled in the browser"},
        {"code", {}, {{"GET /?error=invalid_request&code=abc HTTP/1.1\r\n\r\n", kFailure}}, {},
         "the sign-in provider returned an error: invalid_request"},
        {"code", {}, {{"GET /?code=1&code=2 HTTP/1.1\r\n\r\n", kSuccess}}, "2", ""},
        {"code", {},
         {{"GET /?CODE=1 HTTP/1.1\r\n\r\n", k404}, {"GET /?code HTTP/1.1\r\n\r\n", k404},
          {"GET /?handoff=1 HTTP/1.1\r\n\r\n", k404}, {"GET /?code= HTTP/1.1\r\n\r\n", kSuccess}},
         "", ""},
        // A peer that closes at once, or sends bytes that are not UTF-8, is dropped unanswered.
        {"code", {}, {{"", ""}, {"GET /?code=\xff HTTP/1.1\r\n\r\n", ""}, {"GET /?code=%C3 x\r\n", kSuccess}},
         "\xEF\xBF\xBD", ""},
        // Unicode white space separates the words too.
        {"code", {}, {{"GET\xE2\x80\x83/?code=u\xE2\x80\x83HTTP/1.1\r\n", kSuccess}}, "u", ""},
    };
    for (const auto& c : cases) {
        Waiting waiting(c.awaited, c.state);
        for (const auto& step : c.steps) EXPECT_EQ(send_request(waiting.port, step.request), step.answer) << step.request;
        auto outcome = waiting.outcome.get();
        const std::string& last = c.steps.back().request;
        if (c.value) {
            ASSERT_TRUE(outcome) << last << ": " << outcome.error();
            EXPECT_EQ(*outcome, *c.value) << last;
        } else {
            ASSERT_FALSE(outcome) << last;
            EXPECT_EQ(outcome.error(), c.error) << last;
        }
    }
}

TEST(RedirectListener, PagesAnnounceTheirUtf8Length) {
    EXPECT_EQ(success_page(), kSuccessPage);
    EXPECT_EQ(failure_page(), kFailurePage);
    EXPECT_EQ(kNotFound, k404);
    EXPECT_EQ(kNotFound.size(), 64u);
}

TEST(RedirectListener, SlowLongAndSilentConnectionsAreDroppedAndTheWaitGoesOn) {
    const WaitLimits limits{.read_limit = 1s, .max_line_bytes = 8192};
    Waiting waiting("code", std::nullopt, 20s, limits);

    // A byte every 50 ms never finishes its line within the read limit,
    // though each single read comes quickly.
    const int trickling = connect_to(waiting.port);
    bool dropped = false;
    for (char c : std::string("GET /?code=trickled-slowly-byte-by-byte HTTP/1.1")) {
        if (::send(trickling, &c, 1, MSG_NOSIGNAL) != 1) {
            dropped = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(dropped || read_to_end(trickling).empty());
    ::close(trickling);

    // A line longer than the bound is dropped before its end arrives.
    EXPECT_EQ(send_request(waiting.port, "GET /?code=" + std::string(8200, 'a') + " HTTP/1.1\r\n"), "");
    // So is one that says nothing.
    const int silent = connect_to(waiting.port);
    EXPECT_EQ(read_to_end(silent), "");
    ::close(silent);

    EXPECT_EQ(send_request(waiting.port, "GET /?code=ok HTTP/1.1\r\n\r\n"), kSuccess);
    auto outcome = waiting.outcome.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "ok");
}

TEST(RedirectListener, ALineUpToTheBoundIsRead) {
    const std::string line = "GET /?code=" + std::string(8192 - 21, 'b') + " HTTP/1.1\n";
    ASSERT_EQ(line.size(), 8192u);
    Waiting waiting("code", std::nullopt);
    EXPECT_EQ(send_request(waiting.port, line), kSuccess);
    auto outcome = waiting.outcome.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, std::string(8192 - 21, 'b'));
}

TEST(RedirectListener, WithoutAConnectionTheWaitEndsAtItsLimit) {
    auto listener = Listener::open_loopback();
    ASSERT_TRUE(listener) << listener.error();
    auto outcome = wait_for_code(*listener, "code", std::nullopt, 200ms);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "timed out waiting for the browser — the sign-in was never finished");
}

TEST(RedirectListener, PercentEncoding) {
    const std::pair<std::string, std::string> encoded[] = {
        {"openid email profile", "openid%20email%20profile"},
        {"http://127.0.0.1:41234", "http%3A%2F%2F127.0.0.1%3A41234"},
        {"é", "%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a+b&c=d%", "a%2Bb%26c%3Dd%25"},
    };
    for (const auto& [text, out] : encoded) EXPECT_EQ(urlencode(text), out) << text;

    const std::pair<std::string, std::string> decoded[] = {
        {"%e2%82%ac", "€"},
        {"%E2%82%AC", "€"},
        {"a+b", "a b"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%C3", "\xEF\xBF\xBD"},
        {"%2B%25", "+%"},
    };
    for (const auto& [text, out] : decoded) EXPECT_EQ(urldecode(text), out) << text;
}

TEST(RedirectListener, DecodingALineTakesTheTargetsQuery) {
    using Params = RedirectParams;
    EXPECT_EQ(decode_request_line("", "code"), DecodedRequestLine(NotARequest{}));
    EXPECT_EQ(decode_request_line("GET /?code=\xC3 HTTP/1.1\r\n", "code"), DecodedRequestLine(NotARequest{}));
    EXPECT_EQ(decode_request_line("GET", "code"), DecodedRequestLine(Params{}));
    EXPECT_EQ(decode_request_line("GET /path?state=a&state=b&error=&x=1", "code"),
              DecodedRequestLine(Params{.value = {}, .state = "b", .error = ""}));
    EXPECT_EQ(decode_request_line("GET /a?b?code=1", "code"), DecodedRequestLine(Params{}));
    EXPECT_EQ(decode_request_line("GET /?c%6Fde=1&code=2=3", "code"), DecodedRequestLine(Params{.value = "2=3"}));
}

TEST(RedirectListener, ABrowserThatCannotStartIsReported) {
    test_support::TempDir empty;
    test_support::ScopedEnv path("PATH", empty.path().string());
    auto opened = open_in_browser("http://127.0.0.1:9/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "could not launch the browser");
}

// Raises this process's soft limit on open files to at least `wanted` (up
// to the hard limit); false when the hard limit is lower.
bool allow_open_files(rlim_t wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    if (files.rlim_cur >= wanted) return true;
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < wanted) return false;
    files.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// Local processes that connect and say nothing, however many, do not hold
// the browser's redirect back: it is answered while none of them has
// closed its end or reached its read limit. The 20 stay open within the
// listener's bound on open connections; of the 1,000 the listener keeps
// only as many as its bound and drops the rest, and the redirect, which
// connects after them all, is still answered.
TEST(RedirectListenerLoad, IdleConnectionsDoNotHoldTheRedirectBack) {
    for (const int idle_count : {20, 1000}) {
        const auto wanted = static_cast<rlim_t>(idle_count) + 256;
        if (!allow_open_files(wanted))
            GTEST_SKIP() << "the hard limit on open files is below the " << wanted << " that " << idle_count
                         << " idle connections need";
        // Idle connections never end by their own limit while this runs.
        const WaitLimits limits{.read_limit = std::chrono::hours(1)};
        Waiting waiting("code", "s1", std::chrono::hours(1), limits);
        std::vector<int> idle;
        for (int i = 0; i < idle_count; ++i) idle.push_back(connect_to(waiting.port));

        const int browser = connect_to(waiting.port);
        // Only against a hang: the answer is expected at once.
        const timeval guard{.tv_sec = 120, .tv_usec = 0};
        ::setsockopt(browser, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        const std::string request = "GET /?code=abc&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(browser, request.data(), request.size(), MSG_NOSIGNAL);
        EXPECT_EQ(read_to_end(browser), kSuccess) << idle_count << " idle connections";
        ::close(browser);

        // Only now do the idle ones go.
        for (int fd : idle) ::close(fd);
        auto outcome = waiting.outcome.get();
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, "abc");
    }
}

// A redirect without this attempt's state, with a value or an "error", is
// someone else's: it gets the 404 answer and the attempt goes on. An "error"
// with the state ends the attempt.
TEST(RedirectListenerLoad, ARedirectWithoutThisAttemptsStateChangesNothing) {
    Waiting waiting("code", "s1");
    for (std::string query : {"error=access_denied", "error=access_denied&state=forged", "error=server_error&state=",
                              "state=s2&error=invalid_request&code=x", "code=stolen", "code=stolen&state=forged",
                              "code=stolen&state=", "code=stolen&state=S1", "state=s1&code=stolen&state=s2"})
        ASSERT_EQ(send_request(waiting.port, "GET /?" + query + " HTTP/1.1\r\n\r\n"), k404) << query;
    EXPECT_EQ(send_request(waiting.port, "GET /?code=abc&state=s1 HTTP/1.1\r\n\r\n"), kSuccess);
    auto outcome = waiting.outcome.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "abc");

    Waiting cancelled("code", "s1");
    EXPECT_EQ(send_request(cancelled.port, "GET /?error=access_denied&state=s1 HTTP/1.1\r\n\r\n"), kFailure);
    auto ended = cancelled.outcome.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "sign-in was cancelled in the browser");
}

// Connects to `port` without waiting on a full backlog; the socket, or -1.
int connect_quietly(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// One local thread connecting in a loop, each connection held until `held`
// newer ones are open, then closed (reset, so that no port lingers).
class Flood {
public:
    Flood(std::uint16_t port, std::size_t held)
        : thread_([this, port, held] {
              std::deque<int> open;
              const linger reset{.l_onoff = 1, .l_linger = 0};
              // Bounded, should the test never stop it.
              for (int i = 0; i < 2'000'000 && !stop_; ++i) {
                  const int fd = connect_quietly(port);
                  if (fd < 0) continue;
                  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                  open.push_back(fd);
                  ++made_;
                  if (open.size() > held) {
                      ::close(open.front());
                      open.pop_front();
                  }
              }
              for (int fd : open) ::close(fd);
          }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    std::size_t made() const { return made_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> made_{0};
    std::thread thread_;
};

// While one local thread floods the port with connections, a browser that
// writes its request 2 to 20 ms after its connect is served every time:
// whether it writes nothing before (the flood keeping fewer connections open
// than the bound; those it closed make room) or part of its line at once (the
// flood keeping more open than the bound; silent ones give way to it).
TEST(RedirectListenerLoad, AFloodOfConnectionsDoesNotPushOutALateRedirect) {
    const std::string request = "GET /?code=abc&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const struct Case {
        const char* what;
        std::size_t flood_held;
        std::size_t sent_at_once;  // bytes of the request written right after the connect
    } cases[] = {
        {"silent until late", 56, 0},
        {"part at once", 200, 8},
    };
    for (const auto& c : cases) {
        int served = 0;
        std::size_t flood_rate = 0;
        for (int run = 0; run < 20; ++run) {
            const auto delay = std::chrono::milliseconds(2 + run * 18 / 19);
            Waiting waiting("code", "s1", 60s);
            Flood flood(waiting.port, c.flood_held);
            // The flood is under way before the browser comes.
            const auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < 5000 && flood.made() < 2000; ++i) std::this_thread::sleep_for(1ms);

            const int browser = connect_to(waiting.port);
            // Only against a hang: the answer is expected within the delay.
            const timeval guard{.tv_sec = 30, .tv_usec = 0};
            ::setsockopt(browser, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
            ::send(browser, request.data(), c.sent_at_once, MSG_NOSIGNAL);
            std::this_thread::sleep_for(delay);
            ::send(browser, request.data() + c.sent_at_once, request.size() - c.sent_at_once, MSG_NOSIGNAL);
            const std::string answer = read_to_end(browser);
            ::close(browser);
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            flood_rate = std::max(flood_rate, static_cast<std::size_t>(static_cast<double>(flood.made()) / seconds));

            if (answer == kSuccess) {
                ++served;
                auto outcome = waiting.outcome.get();
                EXPECT_TRUE(outcome && *outcome == "abc") << c.what;
            } else {
                // Ends the wait, which never saw the redirect.
                EXPECT_EQ(send_request(waiting.port, request), kSuccess) << c.what;
                waiting.outcome.get();
            }
        }
        EXPECT_EQ(served, 20) << c.what << " (flood of up to " << flood_rate << " connections a second)";
        std::printf("%s: %d of 20 served, flood of up to %zu connections a second\n", c.what, served, flood_rate);
    }
}

// A browser that ends with a failure at once is reported at once.
TEST(LaunchFailures, ABrowserThatFailsAtOnceIsReported) {
    test_support::StandIns programs;
    programs.exits("xdg-open", 3);
    auto opened = open_in_browser("http://127.0.0.1:9/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "the browser did not start (exit 3)");
    EXPECT_EQ(programs.args_of("xdg-open"), "http://127.0.0.1:9/\n");
}

}  // namespace
}  // namespace lorva::google_auth
