// The two watches over a live session's levels, on a manual clock: the
// stall and silent-microphone alarms, and the silence that ends a call
// (through the bridge, with the session's pause and resume).
#include "lorva/watchdog/watchdog.hpp"

#include <gtest/gtest.h>

#include "lorva/calldetect/silence_watch.hpp"
#include "lorva/lib/bridge.hpp"
#include "lorva/lib/session.hpp"
#include "session_env.hpp"

namespace lorva::lib {
namespace {

using namespace std::chrono_literals;
using watchdog::Watchdog;

// Tests the watches in two ways, without real waiting. Watchdog and SilenceWatch are fed levels
// directly, at instants counted from this start point. The other tests send states and levels
// through the Bridge on a ManualClock, where levels only count while the session is live and not
// paused. Watchdog raises stt_stalled and mic_silent, which leave the call running, while five
// minutes of silence raise call_silent and end it.
constexpr watchdog::Instant kStart{std::chrono::seconds(1000)};

// Reports `level` on `channel` every `step` for `total`; the alarms given.
std::vector<std::string_view> feed(Watchdog& w, watchdog::Instant& now, std::size_t channel, float level,
                                   std::chrono::milliseconds step, std::chrono::milliseconds total) {
    // `now` is the caller's and moves on before each report, so successive calls continue one
    // timeline. A total of 19,900 ms in steps of 100 ms gives 199 reports, the last one 19.9 s
    // after the start.
    std::vector<std::string_view> alarms;
    for (auto passed = 0ms; passed < total; passed += step) {
        now += step;
        if (auto alarm = w.on_level(channel, now, level)) alarms.push_back(alarm->code);
    }
    return alarms;
}

// The bridge's side: the watches listen only while live and not paused; a
// silent call ends; a resumed session starts its silence afresh.
class Watchdogs : public testing::ServiceSuite {
protected:
    // The base set-up has to come first, since the run is built on its service. Connecting and
    // then Live bring the bridge to the state in which levels count, so each test starts with a
    // fresh silence.
    void SetUp() override {
        ServiceSuite::SetUp();
        run.emplace(*service);
        auto& state = (*run)->state();
        bridge = std::make_shared<Bridge>((*run)->app(), clock);
        state.bridge = bridge;
        state.engine->set_listener(bridge);
        bridge->on_event(event::State{SessionState::Connecting});
        bridge->on_event(event::State{SessionState::Live});
    }
    // Ends the run while the fixture still holds the bridge and the clock. Left to the
    // destructors, the bridge member would be released before the run.
    void TearDown() override { run.reset(); }

    // Quiet levels on both channels, one a second, for `duration`.
    void quiet(std::chrono::seconds duration) {
        // The clock moves before each report, so quiet(300s) sends 300 reports and the last lands
        // exactly 300 s on.
        for (auto passed = 0s; passed < duration; passed += 1s) {
            clock->advance(1s);
            bridge->on_event(event::Level{.level = 0.0f, .channel = Channel::Speaker});
        }
    }
    std::vector<std::string> error_codes() {
        std::vector<std::string> codes;
        for (const auto& payload : run->payloads("error")) codes.push_back(payload["code"]);
        return codes;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::optional<testing::SessionRun> run;
    std::shared_ptr<Bridge> bridge;
};

TEST_F(Watchdogs, SoundWithoutTextStallsOncePerChannel) {
    Watchdog w(kStart);
    auto now = kStart;
    using V = std::vector<std::string_view>;
    // 199 reports of 0.1 s make 19.9 s of sound, just short of the limit; the next single report
    // reaches 20 s and fires.
    EXPECT_EQ(feed(w, now, watchdog::kSpeaker, 0.3f, 100ms, 19'900ms), V{});
    EXPECT_EQ(feed(w, now, watchdog::kSpeaker, 0.3f, 100ms, 100ms), V{"stt_stalled"});
    EXPECT_EQ(feed(w, now, watchdog::kSpeaker, 0.3f, 100ms, 30s), V{});
    // A microphone transcript leaves the speaker's alarm spent.
    w.on_transcript(watchdog::kMic);
    EXPECT_EQ(feed(w, now, watchdog::kSpeaker, 0.3f, 100ms, 30s), V{});
    // Only a transcript on the same channel arms its alarm again, and another 20 s of sound then
    // fires it once.
    w.on_transcript(watchdog::kSpeaker);
    EXPECT_EQ(feed(w, now, watchdog::kSpeaker, 0.3f, 100ms, 20s), V{"stt_stalled"});
}

TEST_F(Watchdogs, SoundAccountingTable) {
    struct Case {
        float level;
        std::chrono::milliseconds step;
        int reports;
        bool stalls;
    };
    // Sound is added up from the gaps between reports, each capped at one second. In the last two
    // rows 19 reports span 95 s but count as 19 s, and the 20th reaches the limit. In the first
    // row 200 reports of 0.1 s make 20 s.
    const Case cases[] = {
        {0.05f, 100ms, 200, true},    // exactly the threshold counts
        {0.049f, 100ms, 400, false},  // below it never does
        {0.3f, 5s, 19, false},        // long gaps count one second each
        {0.3f, 5s, 20, true},
    };
    for (const auto& c : cases) {
        Watchdog w(kStart);
        auto now = kStart;
        auto alarms = feed(w, now, watchdog::kSpeaker, c.level, c.step, c.step * c.reports);
        EXPECT_EQ(!alarms.empty(), c.stalls) << c.level << " every " << c.step.count() << " ms × " << c.reports;
    }
}

TEST_F(Watchdogs, SilentMicrophoneTable) {
    struct Case {
        float first_level;  // the level of the first report, then 0.0
        bool alarm;
    };
    // A level of 0.0001 still passes for silence, while a single 0.001 is enough to prove that the
    // microphone works and to keep the alarm off.
    const Case cases[] = {{0.0f, true}, {0.0001f, true}, {0.001f, false}};
    for (const auto& c : cases) {
        Watchdog w(kStart);
        auto now = kStart;
        std::vector<std::string_view> alarms;
        if (auto alarm = w.on_level(watchdog::kMic, now + 1s, c.first_level)) alarms.push_back(alarm->code);
        now += 1s;
        auto rest = feed(w, now, watchdog::kMic, 0.0f, 1s, 58s);
        EXPECT_TRUE(rest.empty()) << c.first_level;  // 59 s after the reset
        // These ten reports run from 60 s to 69 s after the start, and the alarm may sound only
        // once among them.
        rest = feed(w, now, watchdog::kMic, 0.0f, 1s, 10s);
        alarms.insert(alarms.end(), rest.begin(), rest.end());
        EXPECT_EQ(alarms, c.alarm ? std::vector<std::string_view>{"mic_silent"} : std::vector<std::string_view>{})
            << c.first_level;
    }
    EXPECT_EQ(watchdog::kMicSilent.message,
              "Your microphone has sent only silence since the call began. Check the microphone in the system sound "
              "settings.");
}

TEST_F(Watchdogs, SilenceWatchTable) {
    struct Case {
        std::vector<std::pair<std::chrono::seconds, float>> reports;  // at, level
        std::vector<bool> fired;
    };
    // The limit is 300 s since the last sound, and 0.02 is the lowest level that counts as sound.
    // In the second row sound at 299 s moves the end to 599 s, so 598 s stays quiet. In the third
    // row the sound at 401 s arms the watch again, and it fires a second time at 701 s.
    const Case cases[] = {
        {{{299s, 0.0f}, {300s, 0.019f}, {301s, 0.0f}}, {false, true, false}},
        {{{299s, 0.02f}, {300s, 0.0f}, {598s, 0.0f}, {599s, 0.0f}}, {false, false, false, true}},
        {{{400s, 0.0f}, {401s, 0.5f}, {701s, 0.0f}}, {true, false, true}},
    };
    for (const auto& c : cases) {
        calldetect::SilenceWatch watch(kStart);
        std::vector<bool> fired;
        for (auto [at, level] : c.reports) fired.push_back(watch.on_level(kStart + at, level));
        EXPECT_EQ(fired, c.fired);
    }
}

TEST_F(Watchdogs, FiveQuietMinutesEndTheCall) {
    quiet(300s);
    auto errors = (*run)->shell().wait_events("error", 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload.dump(),
              R"({"code":"call_silent","message":"Nothing was heard on either channel for five minutes; the call was ended.","retryable":false})");
    // Connecting and Live from the set-up are two of the four states; ending the call adds the
    // others, with "stopped" last.
    auto states = (*run)->shell().wait_events("state", 4);
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states.back().payload["state"], "stopped");
    // Connecting resets the watch for the next session.
    bridge->on_event(event::State{SessionState::Connecting});
    bridge->on_event(event::State{SessionState::Live});
    quiet(299s);
    // 299 s is one second short of the limit, so the list still holds only the error of the first
    // session.
    EXPECT_EQ(error_codes(), std::vector<std::string>{"call_silent"});
}

TEST_F(Watchdogs, NotLiveOrPausedNeitherAdvancesNorFires) {
    auto& state = (*run)->state();
    bridge->on_event(event::State{SessionState::Reconnecting});
    quiet(400s);
    // Paused before Live is sent, so there is no moment in which the session is both live and
    // unpaused.
    state.paused.set(true);
    bridge->on_event(event::State{SessionState::Live});
    quiet(400s);
    EXPECT_EQ(error_codes(), std::vector<std::string>{});
    // Levels are still shown.
    EXPECT_EQ(run->payloads("levels").size(), 800u);
}

TEST_F(Watchdogs, APauseLongerThanTheLimitIsNotSilence) {
    pause_session((*run)->app());
    quiet(400s);
    resume_session((*run)->app());
    // Counted from the resume. If the 400 s of the pause were included, the first report after it
    // would already end the call. The one second that follows completes the 300.
    quiet(299s);
    EXPECT_EQ(error_codes(), std::vector<std::string>{});
    quiet(1s);
    EXPECT_EQ((*run)->shell().wait_events("error", 1).size(), 1u);
    EXPECT_EQ(error_codes(), std::vector<std::string>{"call_silent"});
}

TEST_F(Watchdogs, AResumeByTheShortcutStartsTheSilenceAfresh) {
    auto& state = (*run)->state();
    state.engine->set_listener(nullptr);  // the levels here are the test's own
    // A real session is needed, because the pause shortcut does nothing outside one.
    ASSERT_TRUE(state.engine->start_session("meeting-1", "token"));
    // A failed ASSERT inside a lambda leaves only the lambda, so the test checks `paused` itself
    // after each press.
    auto press_pause = [&] {
        ASSERT_TRUE((*run)->shell().press("<Alt><Super>p", true));
        (*run)->shell().flush();
    };
    press_pause();
    ASSERT_TRUE(state.paused.get());
    quiet(400s);
    press_pause();
    ASSERT_FALSE(state.paused.get());
    quiet(299s);
    EXPECT_EQ(error_codes(), std::vector<std::string>{});
}

TEST_F(Watchdogs, AlarmsReachTheWindowsAsRetryableErrors) {
    // 200 reports 100 ms apart make the 20 s of sound without text that raise stt_stalled.
    for (int i = 0; i < 200; ++i) {
        clock->advance(100ms);
        bridge->on_event(event::Level{.level = 0.3f, .channel = Channel::Speaker});
    }
    // One silent report after the jump is enough for the microphone: its alarm goes by the time
    // since the start, not by a sum of capped gaps. The jump stays well below the 300 s that would
    // end the call, so exactly two errors are expected.
    clock->advance(60s);
    bridge->on_event(event::Level{.level = 0.0f, .channel = Channel::Mic});
    auto errors = run->payloads("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].dump(),
              R"({"code":"stt_stalled","message":"Sound is coming in but no text has come back for 20 seconds.","retryable":true})");
    EXPECT_EQ(errors[1]["code"], "mic_silent");
    EXPECT_EQ(errors[1]["retryable"], true);
}

}  // namespace
}  // namespace lorva::lib
