// The system-audio source over a scripted capture module and a manual clock:
// error texts, the restart budget, stall detection and stop races.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_capture.hpp"
#include "lorva/audio/capture_event.hpp"
#include "lorva/audio/system_audio.hpp"
#include "lorva/log.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;

struct Received {
    std::mutex lock;
    std::vector<AudioChunk> chunks;
    bool destroyed = false;
};

// The destructor shows that the source let go of its sink. `destroyed` stays true until a test
// clears it, and the shared Received can still be read after the sink is gone.
class RecordingSink final : public AudioSink {
public:
    explicit RecordingSink(std::shared_ptr<Received> into) : into_(std::move(into)) {}
    ~RecordingSink() override {
        std::lock_guard held(into_->lock);
        into_->destroyed = true;
    }
    void push(AudioChunk chunk) override {
        std::lock_guard held(into_->lock);
        into_->chunks.push_back(std::move(chunk));
    }

private:
    std::shared_ptr<Received> into_;
};

// Listens from construction to destruction. The callback captures `this`, so the destructor
// unregisters it before the members go.
class Events {
public:
    Events() {
        on_capture_event([this](CaptureEvent e) {
            std::lock_guard held(lock_);
            events_.push_back(e);
            changed_.notify_all();
        });
    }
    ~Events() { on_capture_event(nullptr); }
    bool wait_for_count(size_t n) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, 30s, [&] { return events_.size() >= n; });
    }
    // Returns a copy made under the lock, so callers can compare it while events still arrive.
    std::vector<CaptureEvent> all() {
        std::lock_guard held(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<CaptureEvent> events_;
};

// A source local to a test is destroyed before these members, so events it sends while stopping
// still find `events` alive.
class SystemAudioWatchdog : public ::testing::Test {
protected:
    void SetUp() override { fake_capture::reset(); }

    std::unique_ptr<AudioSink> sink() { return std::make_unique<RecordingSink>(received); }

    // One poll of the watchdog: let a second pass and wait until it sleeps again.
    void tick() {
        // Once the watchdog sleeps again its poll is over, with any restart and event, so tests
        // can check events right after tick(). Where Lost is expected, they advance the clock
        // themselves and wait for the event, which does not depend on another sleep.
        clock->advance(1s);
        ASSERT_TRUE(clock->wait_until_asleep());
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Received> received = std::make_shared<Received>();
    Events events;
    log::Capture logs;
};

TEST_F(SystemAudioWatchdog, ErrorTextsAndBusyRules) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {1, "permission_denied: the sound server does not allow Lorva to record system audio"},
        {2, "capture_failed: the sound server could not start (code 2)"},
        {7, "capture_failed: the sound server could not start (code 7)"},
    };
    for (const auto& c : cases) {
        fake_capture::script_start_codes({c.code});
        SystemAudioSource source(true, clock);
        auto result = source.start(sink());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.text);
        EXPECT_TRUE(received->destroyed) << "a failed start drops the sink";
        received->destroyed = false;
    }

    // After failures the process is free again; a second start on one source
    // and a start on another source are both refused while it runs.
    SystemAudioSource first(true, clock);
    ASSERT_TRUE(first.start(sink()));
    auto again = first.start(sink());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "busy: this system audio source is already started");
    SystemAudioSource second(false, clock);
    auto other = second.start(sink());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "busy: system audio capture is already running in this process");
    EXPECT_TRUE(fake_capture::active()) << "the running capture is left alone";
    // Three scripted failures and `first` make four; the two refused starts never reached the
    // capture module.
    EXPECT_EQ(fake_capture::starts(), 4);
}

TEST_F(SystemAudioWatchdog, FiveRestartsThenLostWhenTheServerKeepsStoppingTheStream) {
    SystemAudioSource source(true, clock);
    ASSERT_TRUE(source.start(sink()));
    ASSERT_TRUE(clock->wait_until_asleep());
    // The health value outlasts a restart, so each poll finds trouble again: seconds 1 to 5
    // restart the capture and second 6 gives up.
    fake_capture::set_health(2);
    for (int i = 1; i <= 5; ++i) {
        tick();
        ASSERT_EQ(events.all().size(), static_cast<size_t>(i));
    }
    clock->advance(1s);
    ASSERT_TRUE(events.wait_for_count(6));
    std::vector<CaptureEvent> expected(5, CaptureEvent::Restarted);
    expected.push_back(CaptureEvent::Lost);
    EXPECT_EQ(events.all(), expected);
    EXPECT_EQ(fake_capture::starts(), 6) << "no restart on the sixth trouble";

    auto warnings = logs.find("system audio stopped; restarting", "audio::macos");
    // Index 4 is the fifth and last warning; its `restarts` count includes the restart it
    // announces.
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(warnings[4].level, log::Level::Warn);
    EXPECT_EQ(warnings[4].field("health"), "2");
    EXPECT_EQ(warnings[4].field("stalled"), "false");
    EXPECT_EQ(warnings[4].field("restarts"), "5");
    auto gave_up = logs.find("system audio stopped and will not restart", "audio::macos");
    ASSERT_EQ(gave_up.size(), 1u);
    EXPECT_EQ(gave_up[0].level, log::Level::Error);
    EXPECT_EQ(gave_up[0].field("health"), "2");
    source.stop();
    EXPECT_FALSE(fake_capture::active());
}

// No chunk is delivered here and health stays 0, so only the stall check can fire. Ten seconds
// pass quietly and the eleventh is trouble. A restart begins the count anew, so the restarts fall
// at 11, 22, 33, 44 and 55 s and Lost at 66 s.
TEST_F(SystemAudioWatchdog, SilenceOfMoreThanTenSecondsIsAStallAndCountsTowardTheBudget) {
    SystemAudioSource source(true, clock);
    ASSERT_TRUE(source.start(sink()));
    ASSERT_TRUE(clock->wait_until_asleep());
    for (int restart = 1; restart <= 5; ++restart) {
        for (int second = 0; second < 10; ++second) tick();  // 10 s without audio is not yet a stall
        ASSERT_EQ(events.all().size(), static_cast<size_t>(restart - 1));
        tick();
        ASSERT_EQ(events.all().size(), static_cast<size_t>(restart));
    }
    for (int second = 0; second < 10; ++second) tick();
    clock->advance(1s);
    ASSERT_TRUE(events.wait_for_count(6));
    EXPECT_EQ(events.all().back(), CaptureEvent::Lost);
    auto warnings = logs.find("system audio stopped; restarting", "audio::macos");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0].field("health"), "0");
    EXPECT_EQ(warnings[0].field("stalled"), "true");
}

TEST_F(SystemAudioWatchdog, AudioKeepsItHealthyAndTimeStampsRunOnAcrossRestarts) {
    SystemAudioSource source(true, clock);
    ASSERT_TRUE(source.start(sink()));
    ASSERT_TRUE(clock->wait_until_asleep());
    for (int second = 0; second < 30; ++second) {
        // One chunk a second keeps the stall check quiet for 30 s. Each goes out before its tick,
        // so the first carries 0 ms and the thirtieth 29,000 ms.
        ASSERT_TRUE(fake_capture::deliver(960, 0.25f));
        tick();
    }
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(fake_capture::starts(), 1);

    fake_capture::set_health(2);
    tick();
    ASSERT_EQ(events.all(), std::vector<CaptureEvent>{CaptureEvent::Restarted});
    fake_capture::set_health(0);
    // The clock stands at 31 s, after 30 healthy ticks and one with trouble. Had the restart begun
    // a new time base, this chunk would carry 0.
    ASSERT_TRUE(fake_capture::deliver(960, 0.5f));

    // Declared after `source`, so it is released first. The source's destructor drops the sink,
    // whose own destructor takes this same lock and would otherwise wait forever.
    std::lock_guard held(received->lock);
    ASSERT_EQ(received->chunks.size(), 31u);
    EXPECT_EQ(received->chunks.front().t_ms, 0u);
    EXPECT_EQ(received->chunks[29].t_ms, 29'000u);
    EXPECT_EQ(received->chunks.back().t_ms, 31'000u) << "counted from the first start";
    const auto& last = received->chunks.back();
    EXPECT_EQ(last.sample_rate, 48000u);
    EXPECT_EQ(last.channel_count, 1u);
    EXPECT_EQ(last.channel, Channel::Speaker);
    EXPECT_EQ(last.samples, std::vector<float>(960, 0.5f));
}

TEST_F(SystemAudioWatchdog, TroublesAMinuteApartNeverExhaustTheBudget) {
    SystemAudioSource source(true, clock);
    ASSERT_TRUE(source.start(sink()));
    ASSERT_TRUE(clock->wait_until_asleep());
    for (int trouble = 1; trouble <= 8; ++trouble) {
        // 59 healthy seconds and one with trouble make a period of 60 s, so the troubles fall at
        // 60, 120 and so on to 480 s. Eight restarts exceed the five allowed in quick succession,
        // so earlier ones must have stopped counting.
        for (int second = 0; second < 59; ++second) {
            ASSERT_TRUE(fake_capture::deliver(960, 0.1f));
            tick();
        }
        fake_capture::set_health(2);
        tick();
        // Left at 2, the health would make the next poll a second trouble within the same minute.
        fake_capture::set_health(0);
        ASSERT_EQ(events.all().size(), static_cast<size_t>(trouble));
    }
    EXPECT_EQ(events.all(), std::vector<CaptureEvent>(8, CaptureEvent::Restarted));
}

TEST_F(SystemAudioWatchdog, AFailedRestartIsLost) {
    SystemAudioSource source(true, clock);
    // The first code serves the initial start and the second the restart. A restart that fails is
    // not tried again: the only event is Lost, with no Restarted before it.
    fake_capture::script_start_codes({0, 2});
    ASSERT_TRUE(source.start(sink()));
    ASSERT_TRUE(clock->wait_until_asleep());
    fake_capture::set_health(2);
    clock->advance(1s);
    ASSERT_TRUE(events.wait_for_count(1));
    EXPECT_EQ(events.all(), std::vector<CaptureEvent>{CaptureEvent::Lost});
    auto failed = logs.find("system audio restart failed", "audio::macos");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("code"), "2");
    source.stop();
}

TEST_F(SystemAudioWatchdog, StopEndsTheWatchdogWithoutAnEventAndDropsTheSink) {
    {
        SystemAudioSource source(true, clock);
        ASSERT_TRUE(source.start(sink()));
        ASSERT_TRUE(clock->wait_until_asleep());
        source.stop();
        EXPECT_TRUE(received->destroyed);
        EXPECT_FALSE(fake_capture::active());
        source.stop();  // harmless
        // Cleared so that the check after the block can be met only by the second sink.
        received->destroyed = false;
        ASSERT_TRUE(source.start(sink())) << "a stopped source starts again";
    }  // dropping a started source stops it
    EXPECT_TRUE(received->destroyed);
    EXPECT_FALSE(fake_capture::active());
    EXPECT_TRUE(events.all().empty());
    // One stop comes from the explicit call and one from the destructor.
    EXPECT_TRUE(fake_capture::wait_stops(2));
}

TEST_F(SystemAudioWatchdog, AStopThatLandsBetweenHealthCheckAndRestartLeavesNoSession) {
    SystemAudioSource source(true, clock);
    ASSERT_TRUE(source.start(sink()));
    ASSERT_TRUE(clock->wait_until_asleep());
    fake_capture::set_health(2);
    // Holds the watchdog after it has woken but before it has its answer, so the stop arrives
    // while the decision to restart is still open.
    fake_capture::hold_health(true);
    clock->advance(1s);
    ASSERT_TRUE(fake_capture::wait_health_held());  // the watchdog is inside its health check

    // Runs on its own thread so that this one stays free to release the watchdog while the stop is
    // under way.
    auto stopping = std::async(std::launch::async, [&] { source.stop(); });
    ASSERT_TRUE(fake_capture::wait_stops(1));  // the stop has ended the session
    fake_capture::hold_health(false);          // the watchdog now sees trouble
    stopping.get();

    EXPECT_EQ(fake_capture::starts(), 1) << "no restart after the stop";
    EXPECT_FALSE(fake_capture::active());
    EXPECT_TRUE(events.all().empty());
}

TEST_F(SystemAudioWatchdog, AStopThatLandsDuringARestartLeavesNoSession) {
    SystemAudioSource source(true, clock);
    ASSERT_TRUE(source.start(sink()));
    ASSERT_TRUE(clock->wait_until_asleep());
    fake_capture::set_health(2);
    fake_capture::hold_start(true);
    clock->advance(1s);
    ASSERT_TRUE(fake_capture::wait_start_held());  // the watchdog is restarting

    auto stopping = std::async(std::launch::async, [&] { source.stop(); });
    // Give the stop a chance to arrive while the restart is under way; if it
    // comes later the outcome must be the same.
    std::this_thread::sleep_for(100ms);
    fake_capture::hold_start(false);
    stopping.get();

    // The initial start and the held restart. Here the second start had already begun before the
    // stop was asked for, so it cannot be prevented and its session has to be ended instead.
    EXPECT_EQ(fake_capture::starts(), 2);
    EXPECT_FALSE(fake_capture::active()) << "the restarted session was stopped too";
    EXPECT_TRUE(received->destroyed);
}

}  // namespace
}  // namespace lorva::audio
