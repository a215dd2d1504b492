// The sound test over a scripted capture module: what it reports when the
// capture hears nothing, and when capture cannot start. The tone still goes
// to the test environment's real output.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "fake_capture.hpp"
#include "lorva/audio/sound_test.hpp"
#include "lorva/log.hpp"
#include "lorva/pulse/pulse_env.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;

// Runs one whole sound test per call and hands back its outcome, while the scripted capture
// decides what the recording side does. The report comes through a callback that points to locals
// here, so sound_test::wait() must return before this function does. Each test resets the script
// first, sets any start codes or server override, and only then runs. A run that never reports
// fails the expectation and yields a default Outcome.
sound_test::Outcome run_once() {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<sound_test::Outcome> outcome;
    auto started = sound_test::start([&](const sound_test::Outcome& o) {
        std::lock_guard held(lock);
        outcome = o;
        changed.notify_all();
    });
    EXPECT_TRUE(started) << started.error();
    {
        // The scope frees the lock before sound_test::wait(); a late report would otherwise block
        // on it while this thread waits for the test to end.
        std::unique_lock held(lock);
        EXPECT_TRUE(changed.wait_for(held, 60s, [&] { return outcome.has_value(); }));
    }
    sound_test::wait();
    return outcome.value_or(sound_test::Outcome{});
}

using SoundTestFake = lorva::pulse::testing::SoundServerTest;

// No audio is ever delivered, so the peak stays 0 and the level is the floor of -120. Hearing
// nothing is still a finished test, not an error.
TEST_F(SoundTestFake, SilentCaptureGivesMinus120AndNotCaptured) {
    fake_capture::reset();
    auto o = run_once();
    EXPECT_EQ(sound_test::phase(o), "done");
    EXPECT_FALSE(o.captured);
    EXPECT_EQ(o.level_db, -120.0);
    EXPECT_EQ(fake_capture::starts(), 1);
    EXPECT_FALSE(fake_capture::active()) << "the source is stopped before the report";
}

TEST_F(SoundTestFake, ACaptureThatCannotStartReportsItsErrorUnchanged) {
    fake_capture::reset();
    // Only the first start is scripted to return 1, which comes out as the permission_denied
    // message.
    fake_capture::script_start_codes({1});
    log::Capture capture;
    auto o = run_once();
    EXPECT_EQ(sound_test::phase(o), "error");
    EXPECT_FALSE(o.captured);
    EXPECT_EQ(o.level_db, -120.0);
    EXPECT_EQ(o.message, "permission_denied: the sound server does not allow Lorva to record system audio");
    EXPECT_EQ(capture.find("audio test failed", "audio::audio_test").size(), 1u);
}

TEST(SoundTestFakeCapture, AnOutputThatCannotPlayFailsWithPlayTestTone) {
    fake_capture::reset();
    // The scripted capture needs no server; the tone's output finds none.
    lorva::pulse::testing::ServerOverride server(lorva::pulse::testing::kNoServer);
    log::Capture capture;
    auto o = run_once();
    // The override is lifted only after the run is over, so the tone cannot reach a real server
    // halfway.
    server.restore();
    EXPECT_EQ(sound_test::phase(o), "error");
    EXPECT_EQ(o.message, "play test tone");
    EXPECT_EQ(o.level_db, -120.0);
    EXPECT_FALSE(fake_capture::active()) << "the source is stopped";
    auto failed = capture.find("audio test failed", "audio::audio_test");
    ASSERT_EQ(failed.size(), 1u);
    // The outcome carries the short message alone; the cause, a failed connect, is found only in
    // the log.
    EXPECT_TRUE(failed[0].field("error").value_or("").starts_with("play test tone: connect")) << *failed[0].field("error");
}

}  // namespace
}  // namespace lorva::audio
