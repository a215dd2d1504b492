// The loop with scripted platform answers and a manual clock: what a tick
// asks and does in each mode, the automatic start, and the thread.
#include <gtest/gtest.h>

#include <mutex>

#include "lorva/calldetect/loop.hpp"
#include "lorva/log.hpp"
#include "lorva/thread.hpp"

namespace lorva::calldetect {
namespace {

using namespace std::chrono_literals;
using settings::CallDetection;

// The application as the loop sees it, recording what the loop did.
struct Scripted {
    // Loop callbacks may run on the spawned thread while a test body reads these fields, so each
    // callback that touches them holds this lock.
    std::mutex lock;
    std::optional<Wanted> wanted = Wanted{CallDetection::Ask, "de", ""};
    bool session = false;
    std::optional<std::string> front;
    std::vector<std::string> running{"bash"};
    Status start_result;
    // Counts calls to frontmost only; the tests use it as the sign that a tick really asked the
    // platform.
    int queries = 0;
    std::vector<CallDetected> emitted;
    std::vector<std::pair<std::string, std::optional<std::string>>> starts;
    std::string thread;

    // The callbacks capture this, so a Scripted must outlive the Loop or thread that holds them;
    // each test declares it first for that reason.
    Actions actions() {
        return {
            .wanted = [this] { std::lock_guard held(lock); thread = current_thread_name(); return wanted; },
            .session_running = [this] { std::lock_guard held(lock); return session; },
            .frontmost = [this] { std::lock_guard held(lock); ++queries; return front; },
            .running = [this] { std::lock_guard held(lock); return running; },
            .input_in_use = [] { return false; },
            .emit = [this](const CallDetected& d) { std::lock_guard held(lock); emitted.push_back(d); },
            .start_session =
                [this](const std::string& target, std::optional<std::string> source) {
                    // The call is recorded before the scripted result is returned, so a start that
                    // fails still counts as one start.
                    std::lock_guard held(lock);
                    starts.emplace_back(target, std::move(source));
                    return start_result;
                },
        };
    }
};

TEST(CallDetection, AskReportsAndAutoStartsWithTheSettingsLanguages) {
    struct Case {
        CallDetection mode;
        std::string source;
        Status start_result;
        std::size_t starts;
        std::optional<std::string> started_source;
        bool failure_logged;
    };
    // Ask must start nothing. Auto passes the target "de" on, and an empty source setting arrives
    // as no source at all, not as an empty string. The last row makes the start fail: the
    // detection is still returned and emitted, and the failure is logged.
    const Case cases[] = {
        {CallDetection::Ask, "", {}, 0, std::nullopt, false},
        {CallDetection::Auto, "", {}, 1, std::nullopt, false},
        {CallDetection::Auto, "en", {}, 1, "en", false},
        {CallDetection::Auto, "en", fail("a session is already running"), 1, "en", true},
    };
    for (const auto& c : cases) {
        log::Capture capture;
        Scripted app;
        app.wanted = Wanted{c.mode, "de", c.source};
        app.front = "zoom";
        app.start_result = c.start_result;
        Loop loop(app.actions(), std::make_shared<ManualClock>());
        // An app in front is reported on the very first tick, with no earlier tick to learn from.
        EXPECT_EQ(loop.tick(), (CallDetected{"Zoom", "zoom"}));
        ASSERT_EQ(app.emitted.size(), 1u);
        ASSERT_EQ(app.starts.size(), c.starts);
        if (c.starts) {
            EXPECT_EQ(app.starts[0].first, "de");
            EXPECT_EQ(app.starts[0].second, c.started_source);
        }
        auto info = capture.find("call detected", "calldetect");
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].field("app"), "Zoom");
        EXPECT_EQ(info[0].field("bundle_id"), "zoom");
        EXPECT_EQ(info[0].field("mode"), std::string(settings::log_name(c.mode)));
        auto failed = capture.find("auto start after call detection failed", "calldetect");
        ASSERT_EQ(failed.size(), c.failure_logged ? 1u : 0u);
        if (c.failure_logged) {
            EXPECT_EQ(failed[0].field("error"), "a session is already running");
        }
    }
}

// Off, a session, or no application state yet: nothing is asked, and the
// baseline waits, so what was launched meanwhile counts as new afterwards.
TEST(CallDetection, IdleTicksAskNothingAndKeepTheBaseline) {
    struct Case {
        const char* name;
        void (*idle)(Scripted&);
    };
    const Case cases[] = {
        {"off", [](Scripted& a) { a.wanted->mode = CallDetection::Off; }},
        {"session", [](Scripted& a) { a.session = true; }},
        {"no state", [](Scripted& a) { a.wanted.reset(); }},
    };
    for (const auto& c : cases) {
        Scripted app;
        Loop loop(app.actions(), std::make_shared<ManualClock>());
        EXPECT_EQ(loop.tick(), std::nullopt) << c.name;  // learns "bash"
        // The idle step may change the mode or clear the whole state, so a copy is kept to put
        // back afterwards.
        const auto saved = app.wanted;
        c.idle(app);
        app.running = {"bash", "us.zoom.Zoom"};
        EXPECT_EQ(loop.tick(), std::nullopt) << c.name;
        // The one query is from the first tick; the idle tick added none.
        EXPECT_EQ(app.queries, 1) << c.name;
        app.wanted = saved;
        app.session = false;
        // Zoom was already running during the idle tick. Had that tick refreshed the baseline,
        // Zoom would be known by now and this tick would report nothing.
        EXPECT_EQ(loop.tick(), (CallDetected{"Zoom", "us.zoom.Zoom"})) << c.name;
        EXPECT_EQ(app.emitted.size(), 1u) << c.name;
    }
}

TEST(CallDetection, TheThreadTicksEveryThreeSecondsOfItsClock) {
    Scripted app;
    app.front = "us.zoom.xos";
    auto clock = std::make_shared<ManualClock>();
    {
        auto thread = spawn(app.actions(), clock);
        ASSERT_TRUE(thread.joinable());
        // The thread sleeps before its first tick, so no query has been made yet.
        ASSERT_TRUE(clock->wait_until_asleep());
        EXPECT_EQ(app.queries, 0);
        clock->advance(kEvery);
        // Waiting for the next sleep means the tick released by the advance has finished before
        // its results are checked.
        ASSERT_TRUE(clock->wait_until_asleep());
        // Declared after the thread, so the lock is released before the thread is destroyed at the
        // end of the block.
        std::lock_guard held(app.lock);
        EXPECT_EQ(app.queries, 1);
        EXPECT_EQ(app.emitted, (std::vector<CallDetected>{{"Zoom", "us.zoom.xos"}}));
        EXPECT_EQ(app.thread, system_thread_name(kThreadName));
    }  // stops within its sleep
    // Still one: stopping the thread runs no extra tick.
    EXPECT_EQ(app.queries, 1);
}

}  // namespace
}  // namespace lorva::calldetect
