// The system-audio source over the real capture module and the test
// environment's daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "lorva/audio/capture_event.hpp"
#include "lorva/audio/system_audio.hpp"
#include "lorva/pulse/pulse_env.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;
using lorva::pulse::testing::NullSink;

// Shared by the test thread and the two capture callbacks. `lock` guards the data, and both
// callbacks notify `changed` so that wait() looks again.
struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint64_t> t_ms;  // of every chunk
    float peak = 0;
    std::vector<CaptureEvent> events;

    // Collects capture events until `on_capture_event(nullptr)`.
    void listen() {
        on_capture_event([this](CaptureEvent e) {
            std::lock_guard held(lock);
            events.push_back(e);
            changed.notify_all();
        });
    }

    // `pred` runs with `lock` held, so it reads the fields directly and must not lock again. False
    // means that it still did not hold after 60 s.
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock held(lock);
        return changed.wait_for(held, 60s, [&] { return pred(); });
    }
};

// Keeps a time stamp per chunk and the loudest absolute sample, not the audio. It holds a plain
// reference, so the tests declare the Heard before the source that owns this sink.
class HeardSink final : public AudioSink {
public:
    explicit HeardSink(Heard& heard) : heard_(heard) {}
    void push(AudioChunk chunk) override {
        std::lock_guard held(heard_.lock);
        heard_.t_ms.push_back(chunk.t_ms);
        for (float s : chunk.samples) heard_.peak = std::max(heard_.peak, std::fabs(s));
        heard_.changed.notify_all();
    }

private:
    Heard& heard_;
};

using SystemAudio = lorva::pulse::testing::SoundServerTest;

TEST_F(SystemAudio, RestartsWhenItsOutputGoesAndComesBackWithTimeStampsRunningOn) {
    Heard heard;
    heard.listen();
    NullSink speakers("lorva_test_speakers");
    ASSERT_TRUE(speakers.loaded());
    ASSERT_TRUE(speakers.make_default());

    SystemAudioSource source(true);
    ASSERT_TRUE(source.start(std::make_unique<HeardSink>(heard)));
    // Ten chunks show that the capture is running before its output is taken away.
    ASSERT_TRUE(heard.wait([&] { return heard.t_ms.size() >= 10; }));

    speakers.unload();
    speakers.load();
    ASSERT_TRUE(speakers.make_default());
    ASSERT_TRUE(heard.wait([&] { return !heard.events.empty(); }));
    uint64_t before;
    {
        std::lock_guard held(heard.lock);
        EXPECT_EQ(heard.events, std::vector<CaptureEvent>{CaptureEvent::Restarted});
        // The later checks start from here: capture must run more than 500 ms past `before`, and
        // clearing the peak keeps sound from before the restart out of the level.
        before = heard.t_ms.back();
        heard.peak = 0;
    }
    ASSERT_TRUE(lorva::pulse::testing::play_tone(speakers.name()));
    ASSERT_TRUE(heard.wait([&] { return heard.t_ms.back() > before + 500; }));
    {
        std::lock_guard held(heard.lock);
        EXPECT_TRUE(std::is_sorted(heard.t_ms.begin(), heard.t_ms.end())) << "time stamps never start over";
        // One decibel either way accepts peaks from about 0.28 to 0.35.
        EXPECT_NEAR(lorva::pulse::testing::dbfs(heard.peak), -10.0, 1.0) << "the restarted capture hears the new output";
    }
    source.stop();
    on_capture_event(nullptr);
}

TEST_F(SystemAudio, IgnoresAChangeOfTheDefaultOutput) {
    Heard heard;
    heard.listen();
    NullSink headphones("lorva_test_plugged");
    ASSERT_TRUE(headphones.loaded());
    SystemAudioSource source(true);
    ASSERT_TRUE(source.start(std::make_unique<HeardSink>(heard)));
    ASSERT_TRUE(headphones.make_default());
    // The tone may begin before the module has moved over; play until heard.
    bool heard_tone = false;
    for (int i = 0; i < 10 && !heard_tone; ++i) {
        ASSERT_TRUE(lorva::pulse::testing::play_tone(headphones.name(), 0.5));
        std::lock_guard held(heard.lock);
        // The tone peaks at 10^(-10/20), about 0.32, so 0.2 (about -14 dBFS) tells it from
        // silence. The lock is released after each pass, which lets push() run during the next
        // tone.
        heard_tone = heard.peak > 0.2f;
    }
    EXPECT_TRUE(heard_tone);
    source.stop();
    on_capture_event(nullptr);
    std::lock_guard held(heard.lock);
    EXPECT_TRUE(heard.events.empty()) << "no restart, no event";
}

}  // namespace
}  // namespace lorva::audio
