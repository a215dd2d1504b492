// The C interface against the test environment's PulseAudio daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "lorva/log.hpp"
#include "lorva/pulse/pulse_env.hpp"
#include "lorva_capture.h"

namespace {

using namespace std::chrono_literals;
using lorva::pulse::testing::NullSink;
using lorva::pulse::testing::play_tone;

// What one callback saw: counted and measured, never kept.
struct Heard {
    // Guards the fields below: the callback writes them while the test's thread reads them.
    std::mutex lock;
    std::condition_variable changed;
    long calls = 0;
    long frames = 0;
    float peak = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool odd_call = false;  // a call with frames <= 0 or null samples

    // A static function, because the C interface takes a plain function pointer; `user` carries
    // the Heard back in.
    static void on_samples(const float* samples, intptr_t frames, uint32_t rate, uint32_t channels, void* user) {
        auto* self = static_cast<Heard*>(user);
        std::lock_guard held(self->lock);
        if (!samples || frames <= 0) self->odd_call = true;
        ++self->calls;
        self->frames += frames;
        self->rate = rate;
        self->channels = channels;
        // Reads one sample per frame, which covers the whole buffer only for mono.
        for (intptr_t i = 0; i < frames; ++i) self->peak = std::max(self->peak, std::fabs(samples[i]));
        self->changed.notify_all();
    }

    // Clears the peak alone; calls and frames keep adding up from the start of the session.
    void reset_level() {
        std::lock_guard held(lock);
        peak = 0;
    }
    float level() {
        std::lock_guard held(lock);
        return peak;
    }
    long call_count() {
        std::lock_guard held(lock);
        return calls;
    }
    // `n` is a total since construction, not a number of further calls, so to wait for new ones
    // add call_count() first. Returns at once when the total is already reached, and false after
    // 30 s.
    bool wait_calls(long n) {
        std::unique_lock held(lock);
        return changed.wait_for(held, 30s, [&] { return calls >= n; });
    }
};

// Polls every 100 ms for about 30 s and returns the last health read, so that a failed expectation
// shows the actual value.
int32_t wait_health(int32_t wanted) {
    int32_t health = lorva_capture_health();
    for (int i = 0; i < 300 && health != wanted; ++i) {
        std::this_thread::sleep_for(100ms);
        health = lorva_capture_health();
    }
    return health;
}

class CaptureModule : public lorva::pulse::testing::SoundServerTest {
protected:
    // Runs after a failed ASSERT too, so no session goes on calling into a destroyed Heard or into
    // the next test.
    void TearDown() override { lorva_capture_stop(); }

    // Outlive the session, which TearDown stops.
    Heard heard;
    Heard other;
};

TEST_F(CaptureModule, ATonePlayedIntoTheDefaultOutputArrivesAs48kMonoAtItsLevel) {
    ASSERT_EQ(lorva_capture_start(Heard::on_samples, &heard, true), 0);
    ASSERT_TRUE(heard.wait_calls(1));
    heard.reset_level();
    ASSERT_TRUE(play_tone("test_out"));
    // The peak, not an average: -10 dBFS is an amplitude of about 0.316, and the tolerance admits
    // about 0.282 to 0.355.
    EXPECT_NEAR(lorva::pulse::testing::dbfs(heard.level()), -10.0, 1.0);
    {
        // Held only within these braces: a callback waiting for this lock during
        // lorva_capture_stop could keep the stop from returning.
        std::lock_guard held(heard.lock);
        EXPECT_EQ(heard.rate, 48000u);
        EXPECT_EQ(heard.channels, 1u);
        EXPECT_FALSE(heard.odd_call);
        // Fragments of about 20 ms: many small calls, not a few big ones.
        EXPECT_LE(heard.frames / heard.calls, 48000 / 10);
    }

    lorva_capture_stop();
    long calls = heard.call_count();
    ASSERT_TRUE(play_tone("test_out", 0.3));
    EXPECT_EQ(heard.call_count(), calls) << "no callback after stop returned";
    lorva_capture_stop();  // twice is harmless
}

TEST_F(CaptureModule, HealthFollowsTheSessionAndTheLossOfItsOutput) {
    NullSink doomed("lorva_test_doomed");
    ASSERT_TRUE(doomed.loaded());
    // Made the default before the start, so that the session captures the very output that is
    // unloaded later.
    ASSERT_TRUE(doomed.make_default());
    EXPECT_EQ(lorva_capture_health(), 1);
    ASSERT_EQ(lorva_capture_start(Heard::on_samples, &heard, false), 0);
    EXPECT_EQ(lorva_capture_health(), 0);
    doomed.unload();
    // The loss is noticed some time after the unload, hence the wait. A stop then clears the
    // failure: health goes back to 1, as before any start.
    EXPECT_EQ(wait_health(2), 2);
    lorva_capture_stop();
    EXPECT_EQ(lorva_capture_health(), 1);
}

TEST_F(CaptureModule, FollowsAChangeOfTheDefaultOutputWithoutFailing) {
    NullSink headphones("lorva_test_headphones");
    ASSERT_TRUE(headphones.loaded());
    // Set up before the start, so that the message awaited below cannot be missed.
    lorva::log::Capture logs;
    ASSERT_EQ(lorva_capture_start(Heard::on_samples, &heard, false), 0);
    ASSERT_TRUE(headphones.make_default());
    for (int i = 0; i < 300 && logs.find("following the default output", "capture").empty(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(logs.find("following the default output", "capture").empty());

    heard.reset_level();
    // Played into the new output by name, and only after the log shows the move; a tone sent
    // earlier could be missed.
    ASSERT_TRUE(play_tone(headphones.name()));
    EXPECT_NEAR(lorva::pulse::testing::dbfs(heard.level()), -10.0, 1.0);
    EXPECT_EQ(lorva_capture_health(), 0);
}

TEST_F(CaptureModule, ANullCallbackFailsAndLeavesTheSessionRunning) {
    ASSERT_EQ(lorva_capture_start(Heard::on_samples, &heard, false), 0);
    lorva::log::Capture logs;
    EXPECT_EQ(lorva_capture_start(nullptr, nullptr, false), 2);
    EXPECT_EQ(logs.find("lorva_capture_start: null callback", "capture").size(), 1u);
    EXPECT_EQ(lorva_capture_health(), 0);
    // Five calls beyond the present count show that the first session still delivers, which the
    // health value alone would not.
    long calls = heard.call_count();
    EXPECT_TRUE(heard.wait_calls(calls + 5));
}

TEST_F(CaptureModule, OverlappingStartsLeaveExactlyOneSession) {
    Heard& first = heard;
    Heard& second = other;
    auto a = std::async(std::launch::async, [&] { return lorva_capture_start(Heard::on_samples, &first, false); });
    auto b = std::async(std::launch::async, [&] { return lorva_capture_start(Heard::on_samples, &second, false); });
    ASSERT_EQ(a.get(), 0);
    ASSERT_EQ(b.get(), 0);
    // Counted once both starts have returned. The session that was replaced may have delivered
    // some calls before that, so only growth from here on tells which one is alive.
    long before_first = first.call_count(), before_second = second.call_count();
    ASSERT_TRUE(play_tone("test_out", 0.5));
    bool first_runs = first.call_count() > before_first;
    bool second_runs = second.call_count() > before_second;
    // Fails when both grew and also when neither did.
    EXPECT_NE(first_runs, second_runs) << "one session, not two";
    lorva_capture_stop();
    // Both are checked, since either start may have won.
    long after_first = first.call_count(), after_second = second.call_count();
    ASSERT_TRUE(play_tone("test_out", 0.3));
    EXPECT_EQ(first.call_count(), after_first);
    EXPECT_EQ(second.call_count(), after_second);
}

TEST_F(CaptureModule, PermissionAnswersComeFromTheSoundServer) {
    EXPECT_EQ(lorva_capture_probe(), 0);
    // Here 1 means yes, while the probe and the microphone answer use 0 for success; without a
    // server the same three calls give 0, 2 and 2.
    EXPECT_EQ(lorva_screen_preflight(), 1);
    EXPECT_EQ(lorva_mic_authorization(nullptr), 0);
    lorva::log::Capture logs;
    lorva_mic_request(nullptr);
    EXPECT_EQ(logs.find("microphone access granted", "capture").size(), 1u);
}

TEST_F(CaptureModule, WithoutAReachableServerEveryAnswerIsOtherFailure) {
    std::string saved = std::getenv("PULSE_SERVER");
    // The checks below are EXPECTs, so that a failure still reaches the line that restores the
    // address for the tests after this one.
    setenv("PULSE_SERVER", "unix:/nonexistent/lorva-no-server", 1);
    EXPECT_EQ(lorva_capture_probe(), 2);
    EXPECT_EQ(lorva_screen_preflight(), 0);
    EXPECT_EQ(lorva_mic_authorization(nullptr), 2);
    EXPECT_EQ(lorva_capture_start(Heard::on_samples, &heard, false), 2);
    EXPECT_EQ(lorva_capture_health(), 1) << "a failed start leaves no session";
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
