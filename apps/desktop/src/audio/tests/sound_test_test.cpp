// The sound test: its built-in tone and the pieces that play and measure it,
// then whole tests against the test environment's daemon, on its 48 kHz
// default output and on a 44.1 kHz one.
#include "lorva/audio/sound_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

#include "lorva/log.hpp"
#include "lorva/pulse/pulse_env.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;
using lorva::pulse::testing::NullSink;

// Checks the tone from its WAV bytes through decoding, resampling and peak measuring on plain
// data, then runs complete sound tests and expects the same -10 dBFS to come back from the
// capture. The live tests collect results in a Reported, whose callback runs apart from the test
// thread. They wait for the report and then for sound_test::wait(), after which the outcomes can
// be read without the lock and a new test may start.
uint32_t le(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
    uint32_t v = 0;
    // Widened before the shift so that a high top byte cannot overflow an int. The bytes 80 BB 00
    // 00 give 0x80 + (0xBB << 8) = 48000.
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return v;
}

// Gives 0 for no samples. A NaN never wins the comparison, so it leaves the peak as it was.
float peak_of(std::span<const float> samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

TEST(SoundTest, TheBuiltInToneIsThreeSecondsOfSixteenBitMono) {
    auto wav = test_tone_wav();
    // 3 s at 48000 samples of 2 bytes make 288000 bytes of data, after a header of 44.
    ASSERT_EQ(wav.size(), 288044u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le(wav, 20, 2), 1u);       // PCM
    EXPECT_EQ(le(wav, 22, 2), 1u);       // channels
    EXPECT_EQ(le(wav, 24, 4), 48000u);   // rate
    EXPECT_EQ(le(wav, 28, 4), 96000u);   // bytes per second
    EXPECT_EQ(le(wav, 32, 2), 2u);       // block align
    EXPECT_EQ(le(wav, 34, 2), 16u);      // bits
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(le(wav, 40, 4), 288000u);

    auto tone = decode_tone(wav);
    ASSERT_TRUE(tone) << tone.error();
    ASSERT_EQ(tone->size(), 144000u);
    const float loudest = peak_of(*tone);
    EXPECT_NEAR(level_dbfs(loudest), -10.0, 0.1);
    // Index of the largest magnitude, whatever its sign. Below 4800 means within the first 100 ms,
    // so even a short recording meets the full level.
    const auto loudest_at = std::ranges::max_element(*tone, {}, [](float s) { return std::fabs(s); }) - tone->begin();
    EXPECT_LT(loudest_at, 4800) << "loudest early";
    // The last 480 samples are the final 10 ms, about 17 dB under the peak.
    EXPECT_NEAR(level_dbfs(peak_of(std::span(*tone).last(480))), -27.0, 0.5) << "faded at the end";
}

TEST(SoundTest, DecodingMixesToMonoAndRefusesWhatIsNoWav) {
    // Two channels of 16-bit: frames (16384, 0) and (-32768, -32768), and a
    // short last group that is still divided by two.
    std::vector<std::byte> wav(44);
    // Writes the low byte first, the reverse of le().
    auto put = [&](std::size_t at, uint32_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) wav[at + i] = std::byte((v >> (8 * i)) & 0xff);
    };
    std::memcpy(wav.data(), "RIFF", 4);
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 2, 2);
    put(24, 48000, 4);
    // The sizes must agree with each other: two channels of 2 bytes make a 4-byte block, and 48000
    // blocks a second make 192000 bytes.
    put(28, 192000, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    std::memcpy(wav.data() + 36, "data", 4);
    const int16_t samples[] = {16384, 0, -32768, -32768, 16384};
    // Five samples are 10 bytes, or two and a half frames.
    put(40, sizeof samples, 4);
    for (int16_t s : samples) {
        // The cast to unsigned keeps the bit pattern and makes the shift plain: -32768 is 0x8000
        // and is stored as 00 80.
        wav.push_back(std::byte(static_cast<uint16_t>(s) & 0xff));
        wav.push_back(std::byte(static_cast<uint16_t>(s) >> 8));
    }
    // Filled in last because the samples have made the buffer longer: 54 - 8 = 46.
    put(4, static_cast<uint32_t>(wav.size() - 8), 4);
    auto mono = decode_tone(wav);
    ASSERT_TRUE(mono) << mono.error();
    // (0.5 + 0) / 2 = 0.25, (-1 - 1) / 2 = -1, and the lone 0.5 is halved as well.
    EXPECT_EQ(*mono, (std::vector<float>{0.25f, -1.0f, 0.25f}));

    // Longer than a header, so it is refused for its content and not for its length.
    const std::vector<std::byte> not_wav(100, std::byte{0});
    auto refused = decode_tone(not_wav);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("parse test_tone.wav")) << refused.error();
}

TEST(SoundTest, ThePlayerStepsThroughTheToneAtAnyOutputRate) {
    std::vector<float> tone(10);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(i);
    // 48 kHz on a 44.1 kHz stereo output: step 1.0884; each frame takes the
    // sample at the position cut to a whole number, in both channels.
    TonePlayer player(tone, 48000, 44100, 2);
    std::vector<float> out(2 * 6);
    player.fill(out.data(), 3);
    player.fill(out.data() + 6, 3);  // the position carries over
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    EXPECT_NEAR(player.position(), 6 * 48000.0 / 44100.0, 1e-9);
    // Filled with -1 so that a frame the player left untouched would show.
    std::vector<float> rest(2 * 4, -1.0f);
    player.fill(rest.data(), 4);  // 6.53 … 9.79, then past the end: silence
    EXPECT_EQ(rest, (std::vector<float>{6, 6, 7, 7, 8, 8, 9, 9}));
    // The position is now about 10.88, past the last index 9, and the player has to write silence
    // itself.
    player.fill(rest.data(), 1);
    EXPECT_EQ(rest[0], 0.0f);
}

TEST(SoundTest, ThePeakSinkKeepsTheLargestMagnitudeAndSkipsNan) {
    // Shared so that the result can still be read once the sink is gone. Later, quieter chunks and
    // empty ones must not lower it.
    auto peak = std::make_shared<PeakSink::Peak>();
    PeakSink sink(peak);
    sink.push(AudioChunk{.samples = {0.1f, -0.4f, std::numeric_limits<float>::quiet_NaN()}});
    sink.push(AudioChunk{});
    sink.push(AudioChunk{.samples = {0.3f}});
    EXPECT_EQ(peak->value, 0.4f);
    EXPECT_EQ(level_dbfs(0.0f), -120.0);
    EXPECT_NEAR(level_dbfs(0.316228f), -10.0, 1e-4);
}

// Runs one test and returns what it reported.
struct Reported {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<sound_test::Outcome> outcomes;

    sound_test::Report report() {
        return [this](const sound_test::Outcome& o) {
            std::lock_guard held(lock);
            outcomes.push_back(o);
            changed.notify_all();
        };
    }
    bool wait() {
        std::unique_lock held(lock);
        return changed.wait_for(held, 60s, [&] { return !outcomes.empty(); });
    }
};

using SoundTestLive = lorva::pulse::testing::SoundServerTest;

TEST_F(SoundTestLive, HearsTheToneOnTheDefaultOutput) {
    log::Capture capture;
    Reported reported;
    ASSERT_TRUE(sound_test::start(reported.report()));
    EXPECT_TRUE(sound_test::running());
    // The refused start gets the same callback, so the count of one outcome below also shows that
    // it never reports.
    auto second = sound_test::start(reported.report());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "audio test already running");
    ASSERT_TRUE(reported.wait());
    sound_test::wait();
    EXPECT_FALSE(sound_test::running());
    ASSERT_EQ(reported.outcomes.size(), 1u);
    const auto& o = reported.outcomes[0];
    EXPECT_EQ(sound_test::phase(o), "done");
    EXPECT_TRUE(o.captured);
    EXPECT_NEAR(o.level_db, -10.0, 1.0);
    auto done = capture.find("audio test done", "audio::audio_test");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].field("captured"), "true");
}

TEST_F(SoundTestLive, PlaysAtTheOutputsOwnRateAndChannels) {
    NullSink cd_rate("lorva_test_cd_rate", {.rate_hz = 44100, .channels = 2, .pinned = true});
    ASSERT_TRUE(cd_rate.loaded());
    // Has to come before the start, so that the test plays to this sink and the player steps by
    // 48000 / 44100 instead of 1.
    ASSERT_TRUE(cd_rate.make_default());
    Reported reported;
    ASSERT_TRUE(sound_test::start(reported.report()));
    ASSERT_TRUE(reported.wait());
    sound_test::wait();
    const auto& o = reported.outcomes.at(0);
    EXPECT_EQ(sound_test::phase(o), "done");
    EXPECT_TRUE(o.captured);
    EXPECT_NEAR(o.level_db, -10.0, 1.0);
}

TEST_F(SoundTestLive, AStopEndsTheTestEarlyAndItStillReports) {
    Reported reported;
    ASSERT_TRUE(sound_test::start(reported.report()));
    // Lets the three-second tone begin, so the stop comes well before its end. A stopped test is
    // reported as done, not as an error.
    std::this_thread::sleep_for(300ms);
    sound_test::request_stop();
    ASSERT_TRUE(reported.wait());
    sound_test::wait();
    EXPECT_EQ(sound_test::phase(reported.outcomes.at(0)), "done");
    // A new test can start at once.
    Reported next;
    ASSERT_TRUE(sound_test::start(next.report()));
    sound_test::request_stop();
    ASSERT_TRUE(next.wait());
    sound_test::wait();
}

}  // namespace
}  // namespace lorva::audio
