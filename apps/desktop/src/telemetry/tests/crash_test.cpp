#include "env.hpp"
#include "loopback_server.hpp"
#include "lorva/crash/crash.hpp"
#include "lorva/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace lorva::crash;
using lorva::net::testing::LoopbackServer;
using nlohmann::json;

extern char** environ;

namespace {

constexpr const char* kKey = "abcdef0123456789abcdef0123456789";

struct Envelope {
    json header;
    json item;
    json event;
    std::string raw;
};

Envelope parse_envelope(const std::string& body) {
    Envelope e;
    e.raw = body;
    auto first = body.find('\n');
    auto second = body.find('\n', first + 1);
    e.header = json::parse(body.substr(0, first));
    e.item = json::parse(body.substr(first + 1, second - first - 1));
    std::string payload = body.substr(second + 1);
    EXPECT_TRUE(payload.ends_with("\n"));
    payload.pop_back();
    EXPECT_EQ(e.item["length"], payload.size());
    e.event = json::parse(payload);
    return e;
}

// A child process of crash_child against a loopback server that stands for
// both the crash-report and the usage-event service.
class CrashChild : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::filesystem::temp_directory_path() /
                 ("lorva-crash-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(state_);
        std::filesystem::create_directories(state_);
    }
    void TearDown() override { std::filesystem::remove_all(state_); }

    // Runs the child and returns its wait status; fails the test if it hangs.
    int run(const std::string& mode, std::optional<std::string> dsn = std::nullopt) {
        ScopedEnv sentry("SENTRY_DSN", dsn.value_or("http://" + std::string(kKey) + "@127.0.0.1:" +
                                                    std::to_string(server_.port()) + "/42"));
        ScopedEnv key("POSTHOG_KEY", "phc_test");
        ScopedEnv host("POSTHOG_HOST", server_.url());
        ScopedEnv state("XDG_STATE_HOME", state_.string());
        std::string path = CRASH_CHILD;
        char* argv[] = {path.data(), const_cast<char*>(mode.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's log records go to a file the test can read.
        std::string out = (state_ / "child.out").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        pollfd p{pidfd, POLLIN, 0};
        bool ended = ::poll(&p, 1, 60'000) == 1;
        if (!ended) ::kill(pid, SIGKILL);
        ::close(pidfd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(ended) << "the child hung";
        return status;
    }

    std::vector<Envelope> envelopes() const {
        std::vector<Envelope> out;
        for (const auto& r : server_.requests())
            if (r.target == "/api/42/envelope/") {
                EXPECT_EQ(r.header("content-type"), "application/x-sentry-envelope");
                auto auth = r.header("x-sentry-auth").value_or("");
                EXPECT_EQ(auth, std::string("Sentry sentry_version=7, sentry_key=") + kKey +
                                    ", sentry_client=lorva-desktop/0.1.4");
                out.push_back(parse_envelope(r.body));
            }
        return out;
    }

    std::vector<json> usage_events() const {
        std::vector<json> out;
        for (const auto& r : server_.requests())
            if (r.target == "/capture/") {
                auto body = json::parse(r.body);
                for (const auto& e : body["batch"]) out.push_back(e);
            }
        return out;
    }

    void expect_nothing_private() const {
        for (const auto& r : server_.requests()) {
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("user@example.com"), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find(state_.string()), std::string::npos) << r.body;
            if (const char* home = std::getenv("HOME"); home && std::string(home).size() > 1) {
                EXPECT_EQ(r.body.find(home), std::string::npos) << r.body;
            }
        }
    }

    std::string child_output() const {
        std::ifstream in(state_ / "child.out");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    LoopbackServer server_;
    std::filesystem::path state_;
};

bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

}  // namespace

TEST_F(CrashChild, UncaughtExceptionIsReportedScrubbedWithItsUsageEvent) {
    int status = run("throw");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    auto sent = envelopes();
    ASSERT_EQ(sent.size(), 1u);
    const auto& e = sent[0];
    EXPECT_EQ(e.header["dsn"], "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server_.port()) + "/42");
    EXPECT_EQ(e.header["event_id"], e.event["event_id"]);
    EXPECT_EQ(e.event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(e.event["level"], "fatal");
    EXPECT_EQ(e.event["release"], "lorva-desktop@0.1.4");
    EXPECT_EQ(e.event["environment"], "production");
    EXPECT_EQ(e.event["tags"], (json{{"location", "std::runtime_error"}, {"lorva_scrubbed", "1"}}));
    auto ex = e.event["exception"]["values"];
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0]["type"], "panic");
    EXPECT_EQ(ex[0]["value"], "panic at std::runtime_error (payload: string)");
    EXPECT_FALSE(ex[0]["stacktrace"]["frames"].empty());
    for (const char* cleared : {"message", "logentry", "breadcrumbs", "request", "user", "server_name", "extra"})
        EXPECT_FALSE(e.event.contains(cleared)) << cleared;

    auto usage = usage_events();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["event"], "app_crash");
    EXPECT_EQ(usage[0]["properties"]["kind"], "panic");
    EXPECT_EQ(usage[0]["properties"]["reason"], "string");
    expect_nothing_private();
    // Reported at once: nothing is left for the next start.
    run("restart");
    EXPECT_EQ(envelopes().size(), 1u);
}

TEST_F(CrashChild, ThrownStaticTextIsPayloadKindStr) {
    run("throw_str");
    auto sent = envelopes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event["exception"]["values"][0]["value"], "panic at char const* (payload: str)");
    expect_nothing_private();
}

TEST_F(CrashChild, AbortIsRecordedAndReportedAtTheNextStart) {
    int status = run("abort");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_TRUE(envelopes().empty());
    EXPECT_TRUE(std::filesystem::exists(state_ / "lorva" / "crash.pending"));

    EXPECT_EQ(run("restart"), 0);
    auto sent = envelopes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event["level"], "fatal");
    EXPECT_EQ(sent[0].event["exception"]["values"][0]["value"], "panic at SIGABRT (payload: signal)");
    EXPECT_EQ(sent[0].event["tags"]["lorva_scrubbed"], "1");
    auto usage = usage_events();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["properties"]["reason"], "signal");

    EXPECT_EQ(run("restart"), 0);  // sent once only
    EXPECT_EQ(envelopes().size(), 1u);
}

TEST_F(CrashChild, SegmentationFaultIsRecordedAndReportedAtTheNextStart) {
    if (under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer owns SIGSEGV";
    int status = run("segv");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_EQ(run("restart"), 0);
    auto sent = envelopes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event["exception"]["values"][0]["value"], "panic at SIGSEGV (payload: signal)");
}

TEST_F(CrashChild, ACrashUnderTheUsageLockDoesNotHangTheHandler) {
    // The child fails while the usage-event client holds its queue lock (it
    // has just been switched off, so nothing may be sent either).
    int status = run("lock");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    auto out = child_output();
    EXPECT_NE(out.find("panic location=\"std::logic_error\" payload_type=\"string\""), std::string::npos) << out;
    EXPECT_NE(out.find("crash: usage event skipped, the client was busy on this thread"), std::string::npos) << out;
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CrashChild, UsageStatisticsOffSendsNoReport) {
    run("off");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CrashChild, BlankDsnStillSendsTheUsageEvent) {
    run("throw", std::string("  "));
    EXPECT_TRUE(envelopes().empty());
    auto usage = usage_events();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["event"], "app_crash");
}

TEST_F(CrashChild, PageErrorsCarryOnlyTokens) {
    EXPECT_EQ(run("ui"), 0);
    auto sent = envelopes();
    ASSERT_EQ(sent.size(), 3u);
    const auto& first = sent[0].event;
    EXPECT_EQ(first["level"], "error");
    EXPECT_EQ(first["exception"]["values"][0]["type"], "error");
    EXPECT_EQ(first["exception"]["values"][0]["value"], "render_error at unknown");
    EXPECT_EQ(first["tags"], (json{{"kind", "render_error"}, {"location", "unknown"}, {"lorva_scrubbed", "1"}}));
    EXPECT_EQ(sent[1].event["exception"]["values"][0]["type"], "unknown");
    EXPECT_EQ(sent[1].event["tags"]["location"], "unknown");  // "Settings Page" is not a token
    EXPECT_EQ(sent[2].event["exception"]["values"][0]["type"], "typeerror");

    auto usage = usage_events();
    ASSERT_EQ(usage.size(), 3u);
    auto p0 = usage[0]["properties"];
    EXPECT_EQ(p0["kind"], "render_error");
    EXPECT_EQ(p0["error_code"], "error");
    EXPECT_EQ(p0["reason"], "unknown");
    EXPECT_EQ(usage[1]["properties"]["error_code"], "unknown");
    EXPECT_EQ(usage[2]["properties"]["reason"], "page_token");  // the page's own value wins
    EXPECT_FALSE(usage[2]["properties"].contains("name"));
}

TEST(BeforeSend, ClearsUserDataAndRedactsForeignExceptionTexts) {
    CrashEvent e;
    e.level = "error";
    e.exceptions.push_back({"TypeError", "cannot read user@example.com", {}});
    e.message = "hello";
    e.logentry = json{{"message", "m"}};
    e.breadcrumbs.push_back(json{{"m", 1}});
    e.request = json{{"url", "x"}};
    e.user = json{{"email", "a@b.c"}};
    e.server_name = "host";
    e.extra = json{{"k", "v"}};
    auto out = before_send(e);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exceptions[0].type, "TypeError");
    EXPECT_EQ(out->exceptions[0].value, "redacted");
    EXPECT_FALSE(out->message);
    EXPECT_TRUE(out->logentry.is_null());
    EXPECT_TRUE(out->breadcrumbs.empty());
    EXPECT_TRUE(out->request.is_null());
    EXPECT_TRUE(out->user.is_null());
    EXPECT_FALSE(out->server_name);
    EXPECT_TRUE(out->extra.is_null());

    e.tags["lorva_scrubbed"] = "anything";
    EXPECT_EQ(before_send(e)->exceptions[0].value, "cannot read user@example.com");
}

TEST(Dsn, Parse) {
    auto d = Dsn::parse("https://abc123@o1.ingest.example.io/4507");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->public_key, "abc123");
    EXPECT_EQ(d->envelope_url, "https://o1.ingest.example.io/api/4507/envelope/");
    auto p = Dsn::parse("http://k@127.0.0.1:9000/sub/path/42");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->envelope_url, "http://127.0.0.1:9000/sub/path/api/42/envelope/");
    for (const char* bad : {"", "not a dsn", "https://host/1", "ftp://k@h/1", "https://k@host", "https://k@host/"})
        EXPECT_FALSE(Dsn::parse(bad)) << bad;
}

TEST(Init, BlankDsnTurnsReportingOff) {
    ScopedEnv dsn("SENTRY_DSN", " ");
    lorva::log::Capture cap;
    EXPECT_FALSE(init("0.1.4", std::filesystem::temp_directory_path() / "lorva-crash-init-none"));
    EXPECT_EQ(cap.find("crash reporting: SENTRY_DSN unset, Sentry disabled").size(), 1u);
}

TEST(Init, InvalidDsnTurnsReportingOffWithoutStoppingStartUp) {
    for (const char* bad : {"nonsense", "http://key@crash.example.com/42"}) {
        ScopedEnv dsn("SENTRY_DSN", bad);
        lorva::log::Capture cap;
        EXPECT_FALSE(init("0.1.4", std::filesystem::temp_directory_path() / "lorva-crash-init-none")) << bad;
        auto off = cap.find("crash reporting: SENTRY_DSN invalid, Sentry disabled");
        ASSERT_EQ(off.size(), 1u) << bad;
        EXPECT_EQ(lorva::log::render(off[0]).find("key@"), std::string::npos);
    }
}
