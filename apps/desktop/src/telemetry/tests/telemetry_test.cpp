/*
 * Drives the telemetry client against a loopback server, from capturing an event to the bytes of
 * the request. Captured events wait in a bounded queue, which is emptied by the background
 * flusher, flush_blocking, shutdown or the end of the last handle. Most tests set an hour between
 * flushes so that they decide themselves when a batch leaves, while those about the flusher use 20
 * milliseconds. Log captures tell sent batches from dropped ones. The last tests cover how the
 * host, the key and the DSN are read from the configuration.
 */
#include "loopback_server.hpp"
#include "lorva/log.hpp"
#include "lorva/net/service.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/telemetry/settings.hpp"
#include "lorva/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace lorva::telemetry;
using lorva::Config;
using lorva::ManualClock;
using lorva::net::testing::LoopbackServer;
using lorva::net::testing::Reply;
using nlohmann::json;

namespace {

// The 47,391 microseconds must print as .047391, so a lost leading zero would show in the exact
// comparison of the body.
std::chrono::system_clock::time_point fixed_time() {
    using namespace std::chrono;
    return sys_days{2026y / March / 1} + 9h + 15min + 2s + 47391us;
}

// The settings of a client that sends to `server` with the key "phc_test".
Config config_for(LoopbackServer& server, std::string host_suffix = "") {
    return Config{.posthog_key = "phc_test", .posthog_host = server.url() + host_suffix};
}

// With an hour between flushes and a clock that stands still, a test sends by calling
// flush_blocking or shutdown, and all its events carry the same time.
Telemetry start_client(const Config& config, std::string version = "0.1.4", bool enabled = true) {
    return Telemetry::start(config, version, "anon-1234", enabled,
                            {.flush_interval = std::chrono::hours(1),
                             .clock = std::make_shared<ManualClock>(fixed_time())});
}

// One entry for each request, in the server's order. A body that is not JSON makes parse throw,
// which fails the test.
std::vector<json> batches(const LoopbackServer& server) {
    std::vector<json> out;
    for (const auto& r : server.requests()) out.push_back(json::parse(r.body));
    return out;
}

}  // namespace

TEST(Telemetry, FlushSendsOneBatchInTheExactShape) {
    LoopbackServer server;
    // Slashes and a space after the host must be removed, or the target would not be exactly
    // /capture/.
    const Config env = config_for(server, "/// ");
    auto t = start_client(env);
    // The event tries to set its own platform, but the base property wins and "linux" is sent.
    // "EN" is lowercased on the way in.
    t.capture(Event::SessionStarted, Props{}.tag("platform", "macos").tag("target_lang", "EN"));
    events::app_launched(t, true);
    t.flush_blocking();

    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/capture/");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    // Compared as text, not as parsed JSON, so key order, spacing and the six decimals of the
    // timestamp are fixed as well.
    EXPECT_EQ(got[0].body,
              R"({"api_key":"phc_test","batch":[)"
              R"({"event":"session_started","properties":{"$lib":"lorva-desktop","app_version":"0.1.4",)"
              R"("distinct_id":"anon-1234","platform":"linux","target_lang":"en"},"timestamp":"2026-03-01T09:15:02.047391+00:00"},)"
              R"({"event":"app_launched","properties":{"$lib":"lorva-desktop","app_version":"0.1.4",)"
              R"("distinct_id":"anon-1234","first_run":true,"platform":"linux"},"timestamp":"2026-03-01T09:15:02.047391+00:00"}]})");
    t.shutdown();
}

TEST(Telemetry, TheFlusherSendsByItself) {
    LoopbackServer server;
    const Config env = config_for(server);
    // Nothing in this test calls a flush, so the request that wait_for sees can only come from the
    // background flusher.
    auto t = Telemetry::start(env, "0.1.4", "anon-1", true, {.flush_interval = std::chrono::milliseconds(20)});
    events::quota_exceeded(t);
    ASSERT_TRUE(server.wait_for(1));
    EXPECT_EQ(batches(server)[0]["batch"][0]["event"], "quota_exceeded");
    t.shutdown();
}

TEST(Telemetry, QueueKeepsTheNewest500InOrder) {
    LoopbackServer server;
    const Config env = config_for(server);
    auto t = start_client(env);
    // The queue holds 500, so the 501st event pushes out the first. Numbers 2 to 501 remain, and
    // the item at index i carries i + 2.
    for (int i = 1; i <= 501; ++i) events::quota_warning(t, i);
    EXPECT_EQ(t.queued(), 500u);
    t.flush_blocking();
    auto batch = batches(server).at(0)["batch"];
    ASSERT_EQ(batch.size(), 500u);
    EXPECT_EQ(batch.front()["properties"]["minutes_left"], 2);
    EXPECT_EQ(batch.back()["properties"]["minutes_left"], 501);
    for (std::size_t i = 0; i < batch.size(); ++i) ASSERT_EQ(batch[i]["properties"]["minutes_left"], i + 2);
    t.shutdown();
}

TEST(Telemetry, SwitchingOffDropsTheQueueAndSendsNothing) {
    LoopbackServer server;
    const Config env = config_for(server);
    lorva::log::Capture cap;
    auto t = start_client(env);
    events::quota_exceeded(t);
    // True is returned for the switch from on to off. A repeated switch-off gives false, and so
    // does switching on again further down.
    EXPECT_TRUE(t.set_enabled(false));
    EXPECT_EQ(t.queued(), 0u);
    ASSERT_EQ(cap.find("telemetry off: queued events dropped").size(), 1u);
    // Captured while off, so it is not queued and must not turn up once the client is on again.
    events::quota_exceeded(t);
    t.flush_blocking();
    EXPECT_FALSE(t.set_enabled(false));  // already off: nothing more
    EXPECT_EQ(cap.find("telemetry off: queued events dropped").size(), 1u);
    EXPECT_TRUE(server.requests().empty());

    EXPECT_FALSE(t.set_enabled(true));
    events::app_installed(t);
    t.shutdown();
    auto got = batches(server);
    ASSERT_EQ(got.size(), 1u);
    // Just the event captured after switching on: neither the one dropped from the queue nor the
    // one captured while off comes back.
    ASSERT_EQ(got[0]["batch"].size(), 1u);
    EXPECT_EQ(got[0]["batch"][0]["event"], "app_installed");
}

TEST(Telemetry, WithoutAKeyNothingIsQueuedOrSent) {
    LoopbackServer server;
    for (const char* blank : {"", "  \t"}) {
        const Config env{.posthog_key = blank, .posthog_host = server.url()};
        // A new capture for each round, so each client's start record is counted by itself.
        lorva::log::Capture cap;
        auto t = start_client(env);
        auto start = cap.find("telemetry: POSTHOG_KEY decides this; privacy.telemetry can turn it off");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(start[0].field("posthog"), "false");
        events::app_installed(t);
        // Without a key the event is refused at capture. It does not wait in the queue for a key
        // to appear.
        EXPECT_EQ(t.queued(), 0u);
        t.shutdown();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(Telemetry, AFailedBatchIsNotSentAgain) {
    // The server answers each request with 500, so both batches of this test fail.
    LoopbackServer server([](const auto&) { return Reply{.status = 500}; });
    const Config env = config_for(server);
    lorva::log::Capture cap;
    auto t = start_client(env);
    events::quota_warning(t, 1);
    t.flush_blocking();
    auto dropped = cap.find("telemetry batch dropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, lorva::log::Level::Debug);
    // The count is the number of events in the lost batch, not the number of batches.
    EXPECT_EQ(dropped[0].field("count"), "1");
    events::quota_warning(t, 2);
    t.flush_blocking();
    auto got = batches(server);
    ASSERT_EQ(got.size(), 2u);
    // The second batch holds event 2 alone. Had the failed batch gone back into the queue, event 1
    // would be here too.
    ASSERT_EQ(got[1]["batch"].size(), 1u);
    EXPECT_EQ(got[1]["batch"][0]["properties"]["minutes_left"], 2);
    t.shutdown();
}

TEST(Telemetry, ShutdownWithAnEmptyQueueSendsNoRequest) {
    LoopbackServer server;
    const Config env = config_for(server);
    lorva::log::Capture cap;
    auto t = start_client(env);
    t.shutdown();
    // An empty queue must not lead to a request with an empty batch.
    EXPECT_TRUE(server.requests().empty());
    events::app_installed(t);  // after shutdown: stays queued
    EXPECT_EQ(t.queued(), 1u);
    EXPECT_TRUE(cap.find("telemetry batch sent").empty());
}

// What is captured between two shutdowns is sent by the second.
TEST(Telemetry, ASecondShutdownSendsWhatWasCapturedSince) {
    LoopbackServer server;
    const Config env = config_for(server);
    auto t = start_client(env);
    events::app_installed(t);
    t.shutdown();
    ASSERT_EQ(server.requests().size(), 1u);
    // The first shutdown has ended the flusher, but capture still queues, and it takes the second
    // shutdown to send this event.
    events::app_installed(t);
    EXPECT_EQ(t.queued(), 1u);
    t.shutdown();
    EXPECT_EQ(t.queued(), 0u);
    EXPECT_EQ(server.requests().size(), 2u);
}

// The service took the batch: however large its answer, the batch counts as sent.
TEST(Telemetry, AnAcceptedBatchIsSentWhateverTheAnswersSize) {
    // Three MiB of spaces stand before a small JSON object. The status of 200 alone decides that
    // the batch was taken, so a limit on reading the answer must not turn it into a drop.
    LoopbackServer server([](const auto&) { return Reply{200, std::string(std::size_t{3} << 20, ' ') + "{\"status\":1}"}; });
    const Config env = config_for(server);
    lorva::log::Capture cap;
    auto t = start_client(env);
    events::app_installed(t);
    t.flush_blocking();
    EXPECT_EQ(cap.find("telemetry batch sent").size(), 1u);
    EXPECT_TRUE(cap.find("telemetry batch dropped").empty());
    t.shutdown();
}

TEST(Telemetry, StartThenShutdownReturnsAtOnce) {
    // The stop comes before the flusher's first wait; with an hour between
    // flushes a lost wake-up would keep shutdown waiting for that hour.
    LoopbackServer server;
    const Config env = config_for(server);
    // Whether the stop comes before the flusher's first wait depends on thread timing, so a single
    // round could easily miss that order.
    for (int i = 0; i < 20; ++i) {
        auto t = start_client(env);
        t.shutdown();
        t.shutdown();  // a second call finds nothing to wait for
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(Telemetry, ShutdownWaitsForTheBatchTheFlusherIsSending) {
    // The server holds its answer to the flusher's batch: that batch has left
    // the queue, so only waiting for the flusher keeps it from being cut off.
    for (bool more_after_it : {false, true}) {
        SCOPED_TRACE(more_after_it ? "with events queued behind it" : "with an empty queue");
        // m guards held and released, which the server's handler and the test share. held says
        // that the first request has arrived, released that it may be answered.
        std::mutex m;
        std::condition_variable cv;
        bool held = false;
        bool released = false;
        LoopbackServer server([&](const auto&) {
            std::unique_lock lock(m);
            // exchange returns the old value, so only the first request is held back. A second
            // batch is answered at once; otherwise shutdown could wait on it as well.
            if (!std::exchange(held, true)) {
                cv.notify_all();
                // The wait gives up the mutex, which the test needs in order to see held and to
                // set released.
                cv.wait(lock, [&] { return released; });
            }
            return Reply{};
        });
        const Config env = config_for(server);
        lorva::log::Capture cap;
        auto t = Telemetry::start(env, "0.1.4", "anon-1", true, {.flush_interval = std::chrono::milliseconds(20)});
        events::quota_warning(t, 1);
        {
            std::unique_lock lock(m);
            // The limit turns a flusher that sends nothing into a failed test instead of one that
            // hangs.
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
        }
        // The flusher is stuck in its request at this point, so event 2 cannot join that batch and
        // has to leave in a second one.
        if (more_after_it) events::quota_warning(t, 2);
        // Written by the quitting thread while the test thread reads it, hence atomic.
        std::atomic<bool> returned{false};
        std::thread quit([&] {
            t.shutdown();
            returned = true;
        });
        // Gives a shutdown that does not wait enough time to return and be noticed by the next
        // check.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // This must not be an ASSERT: leaving the test here would destroy a thread that is still
        // joinable, and that ends the process.
        EXPECT_FALSE(returned.load()) << "shutdown returned while a batch was still being sent";
        {
            // Changed under the mutex so that the handler cannot miss it between testing the
            // condition and going to sleep.
            std::lock_guard lock(m);
            released = true;
        }
        cv.notify_all();
        // After the join shutdown has returned, so requests and log records can be read as final.
        quit.join();

        auto got = batches(server);
        ASSERT_EQ(got.size(), more_after_it ? 2u : 1u);
        std::vector<int> sent;
        for (const auto& b : got)
            for (const auto& e : b["batch"]) sent.push_back(e["properties"]["minutes_left"].get<int>());
        // Sorted so that the check is about which events arrived and how often, not in what order.
        std::ranges::sort(sent);
        EXPECT_EQ(sent, (more_after_it ? std::vector<int>{1, 2} : std::vector<int>{1}));
        // Every batch was answered before shutdown returned, none cut off.
        EXPECT_EQ(cap.find("telemetry batch sent").size(), got.size());
        EXPECT_TRUE(cap.find("telemetry batch dropped").empty());
    }
}

TEST(Telemetry, NothingIsSentAfterShutdownReturns) {
    LoopbackServer server;
    const Config env = config_for(server);
    auto t = Telemetry::start(env, "0.1.4", "anon-1", true, {.flush_interval = std::chrono::milliseconds(20)});
    events::quota_warning(t, 1);
    t.shutdown();
    // Either the flusher or shutdown may have sent event 1, but in both cases it is one request
    // and it is complete by now.
    ASSERT_EQ(server.requests().size(), 1u);
    events::quota_warning(t, 2);
    // Ten flush intervals: a flusher still running would have sent it by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(t.queued(), 1u);
}

// The flusher belongs to the client: when the last handle goes without a
// shutdown, it is stopped and joined after sending what was queued.
TEST(Telemetry, TheLastHandleStopsTheFlusherAfterItSentTheQueue) {
    LoopbackServer server;
    const Config env = config_for(server);
    // The process-wide client lives to the end; the one below must not be it.
    if (global() == nullptr) Telemetry::start(Config{}, "0.1.4", "anon-global", false);
    {
        // The handle lives only in this block, so its destructor runs at the closing brace,
        // without a call to shutdown.
        auto t = start_client(env);
        events::quota_warning(t, 1);
        // The flusher's next turn is an hour away, so the event is still waiting when the handle
        // goes.
        EXPECT_TRUE(server.requests().empty());
    }
    // Read straight after the block, without waiting. That works only if the destructor joins the
    // flusher once the batch is out.
    ASSERT_EQ(server.requests().size(), 1u) << "sent before the last handle's destructor returned";
    EXPECT_EQ(batches(server)[0]["batch"][0]["event"], "quota_warning");
}

TEST(Telemetry, PlainHttpToAnotherHostIsRefused) {
    // Names under .invalid are reserved and do not resolve, so the error text checked below
    // matters: it tells a refusal by rule from a failed lookup.
    const Config env{.posthog_key = "phc_test", .posthog_host = "http://analytics.example.invalid"};
    lorva::log::Capture cap;
    auto t = start_client(env);
    events::app_installed(t);
    t.shutdown();
    auto dropped = cap.find("telemetry batch dropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].field("error"), "unsupported address: plain http is allowed only to loopback addresses");
}

TEST(Telemetry, IdentityRules) {
    LoopbackServer server;
    const Config env = config_for(server);
    lorva::log::Capture cap;
    auto t = start_client(env);
    // Sends one event in a batch of its own and returns the id it carried. The flush matters:
    // without it, the last batch would be that of an earlier call.
    auto sender = [&] {
        events::app_installed(t);
        t.flush_blocking();
        return batches(server).back()["batch"][0]["properties"]["distinct_id"].get<std::string>();
    };
    // Spaces around an id are trimmed, not refused.
    t.identify("  user-42  ");
    EXPECT_EQ(sender(), "user-42");
    // An address, an inner space, two blank values and 65 characters. Each is refused with one
    // record, and the id set before stays in use.
    for (const std::string& bad : std::vector<std::string>{"a@b.c", "has space", "", "   ", std::string(65, 'u')}) t.identify(bad);
    EXPECT_EQ(sender(), "user-42");
    EXPECT_EQ(cap.find("telemetry: refused a distinct_id that is not a user id").size(), 5u);
    // 64 characters is the longest id accepted.
    t.identify(std::string(64, 'u'));
    EXPECT_EQ(sender(), std::string(64, 'u'));
    // Replaces the user id, so events from here on carry the new anonymous one.
    t.set_anonymous("anon-new");
    EXPECT_EQ(sender(), "anon-new");
    t.shutdown();
}

TEST(Telemetry, BasePropertiesPassTheGate) {
    LoopbackServer server;
    const Config env = config_for(server);
    // The plus sign is not allowed in a machine token, so app_version is left out of the event and
    // the event itself is still sent.
    auto t = start_client(env, "0.1.4+build7");
    t.set_base("plan", "Pro");
    t.set_base("Plan", "x");
    // A refused value does not clear the property: "pro" from the first call is still sent.
    t.set_base("plan", "not a token");
    events::app_installed(t);
    t.flush_blocking();
    auto props = batches(server).at(0)["batch"][0]["properties"];
    EXPECT_FALSE(props.contains("app_version"));
    EXPECT_FALSE(props.contains("Plan"));
    EXPECT_EQ(props["plan"], "pro");
    t.shutdown();
}

TEST(Telemetry, CatalogueSenders) {
    LoopbackServer server;
    const Config env = config_for(server);
    auto t = start_client(env);
    // Filled by position: target language, source language, then whether a preset was used.
    events::MeetingLangs langs{"en", "auto", true};
    events::session_ended(t, langs, {.duration_sec = 61, .utterances = 3, .suggestions_shown = 2, .suggestions_accepted = 1});
    // Levels are sent with one decimal. Both samples are halves, -12.25 and -0.05, and must become
    // -12.3 and -0.1, where rounding halves to even would give -12.2 and zero.
    events::sound_test_result(t, true, -12.25, "Done");
    events::sound_test_result(t, false, -0.05, "error");
    // The enum value is sent as the token system_audio, and the sender adds granted itself.
    events::permission_granted(t, events::Permission::SystemAudio);
    events::sign_in_completed(t, events::SignInMethod::Google);
    t.flush_blocking();
    auto batch = batches(server).at(0)["batch"];
    ASSERT_EQ(batch.size(), 5u);
    auto p0 = batch[0]["properties"];
    EXPECT_EQ(batch[0]["event"], "session_ended");
    EXPECT_EQ(p0["duration_sec"], 61);
    EXPECT_EQ(p0["preset_used"], true);
    EXPECT_EQ(p0["source_lang"], "auto");
    EXPECT_EQ(p0["suggestions_accepted"], 1);
    EXPECT_EQ(batch[1]["event"], "sound_test_result");
    EXPECT_EQ(batch[1]["properties"]["level_db"], -12.3);  // half away from zero
    EXPECT_EQ(batch[1]["properties"]["reason"], "done");
    EXPECT_EQ(batch[2]["properties"]["level_db"], -0.1);
    EXPECT_EQ(batch[3]["properties"]["kind"], "system_audio");
    EXPECT_EQ(batch[3]["properties"]["granted"], true);
    EXPECT_EQ(batch[4]["properties"]["method"], "google");
    t.shutdown();
}

TEST(Telemetry, TrackUpgradeClicked) {
    LoopbackServer server;
    const Config env = config_for(server);
    auto t = start_client(env);
    events::upgrade_clicked(t, "Overlay ");
    // A blank surface costs the event that property but not its place in the batch, so the click
    // is still counted.
    events::upgrade_clicked(t, "   ");
    t.flush_blocking();
    auto batch = batches(server).at(0)["batch"];
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0]["event"], "upgrade_clicked");
    EXPECT_EQ(batch[0]["properties"]["surface"], "overlay");
    EXPECT_EQ(batch[1]["event"], "upgrade_clicked");
    EXPECT_FALSE(batch[1]["properties"].contains("surface"));
    t.shutdown();
}

TEST(Settings, PosthogHost) {
    // Unset and blank are different cases: without a value the built-in service base is used,
    // while an empty value, white space or slashes alone give PostHog's EU host.
    struct Case {
        std::optional<std::string> value;
        std::string host;
    } cases[] = {
        {std::nullopt, lorva::net::builtin_service_base()},
        {"https://ph.example.com/// ", "https://ph.example.com"},
        {"", "https://eu.i.posthog.com"},
        {"  \t", "https://eu.i.posthog.com"},
        {"///", "https://eu.i.posthog.com"},
    };
    for (const auto& c : cases) {
        const Config config{.api = "http://127.0.0.1:1", .posthog_host = c.value};  // the api is never used for events
        EXPECT_EQ(posthog_host(config), c.host) << c.value.value_or("(unset)");
    }
}

TEST(Settings, KeysAndDsnAreTrimmed) {
    EXPECT_EQ(project_key(Config{.posthog_key = "  phc_abc \n"}), "phc_abc");
    // White space alone comes out as an empty string, the same as a value that was left empty.
    EXPECT_EQ(sentry_dsn(Config{.sentry_dsn = " \t "}), "");
}
