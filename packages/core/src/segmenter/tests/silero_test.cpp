#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lorva/core/segmenter.hpp"
#include "lorva/core/vad.hpp"
#include "lorva/log.hpp"
#include "lorva/test_support/env.hpp"
#include "lorva/test_support/temp_dir.hpp"
#include "lorva/test_support/wav.hpp"
#include "segments.hpp"
#include "silero_seam.hpp"

namespace lorva::engine {
namespace {

const std::string kFixtures = LORVA_VAD_FIXTURES;

std::vector<float> speech() {
    auto samples = test_support::read_wav_16k_mono(kFixtures + "/speech.wav");
    EXPECT_TRUE(samples.has_value()) << samples.error();
    return samples.value_or(std::vector<float>{});
}

// Probabilities that onnxruntime-node gave for the same model and audio
// (written by make_golden.cjs).
std::vector<float> golden() {
    std::ifstream in(kFixtures + "/speech.silero.txt");
    std::vector<float> out;
    for (float p; in >> p;) out.push_back(p);
    return out;
}

std::unique_ptr<SileroVad> silero() {
    auto vad = SileroVad::create();
    EXPECT_TRUE(vad.has_value()) << vad.error();
    return vad ? std::move(*vad) : nullptr;
}

std::vector<float> probabilities(SileroVad& vad, std::span<const float> x) {
    std::vector<float> out;
    for (std::size_t off = 0; off + 512 <= x.size(); off += 512) out.push_back(vad.speech_prob(x.subspan(off, 512), 16000));
    return out;
}

void expect_matches_golden(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << "window " << i;
}

// First in the file: the runtime starts once per process (ctest runs each
// test in one of its own), here with the temporary folder in the test's.
TEST(SileroVad, LeavesNothingInTheTemporaryFolder) {
    test_support::TempDir dir;
    const auto tmp = dir.path() / "tmp";
    std::filesystem::create_directory(tmp);
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.string());
    auto vad = silero();
    ASSERT_TRUE(vad);
    const std::vector<float> window(512, 0.0f);
    vad->speech_prob(window, 16000);
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "");
}

TEST(SileroVad, MatchesTheModelRunByOnnxruntimeNode) {
    const auto x = speech();
    const auto want = golden();
    ASSERT_EQ(want.size(), x.size() / 512);
    auto vad = silero();
    ASSERT_TRUE(vad);
    EXPECT_EQ(vad->name(), "silero");
    expect_matches_golden(probabilities(*vad, x), want);
}

TEST(SileroVad, EachDetectorKeepsItsOwnState) {
    const auto x = speech();
    const auto want = golden();
    // Interleaved with a detector hearing noise on the same session...
    auto a = silero();
    auto b = silero();
    ASSERT_TRUE(a && b);
    std::vector<float> got;
    std::vector<float> hiss(512);
    for (std::size_t off = 0; off + 512 <= x.size(); off += 512) {
        for (std::size_t i = 0; i < hiss.size(); ++i) hiss[i] = 0.2f * std::sin(static_cast<float>(off + i) * 0.7f);
        b->speech_prob(hiss, 16000);
        got.push_back(a->speech_prob(std::span(x).subspan(off, 512), 16000));
    }
    expect_matches_golden(got, want);

    // ...and on two threads at once, as the two channels run.
    std::vector<float> left, right;
    auto c = silero();
    auto d = silero();
    ASSERT_TRUE(c && d);
    {
        std::jthread t1([&] { left = probabilities(*c, x); });
        std::jthread t2([&] { right = probabilities(*d, x); });
    }
    expect_matches_golden(left, want);
    expect_matches_golden(right, want);
}

TEST(SileroVad, PadsAShortWindowWithZeros) {
    auto a = silero();
    auto b = silero();
    ASSERT_TRUE(a && b);
    const auto x = speech();
    std::vector<float> part(x.begin() + 9000, x.begin() + 9300);
    std::vector<float> padded = part;
    padded.resize(512, 0.0f);
    EXPECT_EQ(a->speech_prob(part, 16000), b->speech_prob(padded, 16000));
}

TEST(SileroVad, NonFiniteSamplesCountAsZerosAndLeaveTheStateUsable) {
    const auto x = speech();
    auto a = silero();
    auto b = silero();
    ASSERT_TRUE(a && b);
    std::vector<float> broken(x.begin(), x.begin() + 512), zeroed = broken;
    for (std::size_t i : {3u, 100u, 511u}) {
        broken[i] = i == 100 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        zeroed[i] = 0.0f;
    }
    EXPECT_EQ(a->speech_prob(broken, 16000), b->speech_prob(zeroed, 16000));
    // The detector still hears the speech that follows.
    float peak = 0.0f;
    for (float p : probabilities(*a, std::span(x).subspan(512))) peak = std::max(peak, p);
    EXPECT_GT(peak, 0.9f);
}

TEST(SileroVad, AFailedRunIsLoggedOnceAndCountsAsSilence) {
    const auto x = speech();
    auto made = SileroVadSeam::with_failing_runs();
    ASSERT_TRUE(made.has_value()) << made.error();
    std::unique_ptr<SileroVad> vad = std::move(*made);
    log::Capture cap;
    std::vector<float> got;
    EXPECT_NO_THROW(got = probabilities(*vad, x));
    ASSERT_GT(got.size(), 50u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], 0.0f) << "window " << i;
    const auto failures = cap.find("silero run failed, counting windows as silence", "engine::vad");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, log::Level::Error);
    EXPECT_EQ(failures[0].field("error"), "run: " + std::string(SileroVadSeam::kRunError));

    // A segmenter over it hears no speech in the spoken words.
    auto again = SileroVadSeam::with_failing_runs();
    ASSERT_TRUE(again.has_value()) << again.error();
    Segmenter seg(std::move(*again), 300);
    EXPECT_TRUE(testing::cut(seg, x).empty());
    EXPECT_EQ(cap.find("silero run failed, counting windows as silence").size(), 2u) << "once per detector";
}

std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator{}));
}

TEST(SileroVad, RunsOnTheCallingThread) {
    // The runtime may keep a helper thread of its own from its set-up; runs
    // and further detectors add none (no per-session pool to wake per window).
    auto first = silero();
    ASSERT_TRUE(first);
    const std::size_t after_setup = thread_count();
    auto a = silero();
    auto b = silero();
    ASSERT_TRUE(a && b);
    const auto x = speech();
    probabilities(*a, x);
    probabilities(*b, x);
    EXPECT_EQ(thread_count(), after_setup);
}

TEST(SileroVad, CutsSpokenWordsIntoOneSegment) {
    const auto x = speech();
    const auto [onset_ms, end_ms] = testing::audible_span_ms(x);
    ASSERT_GT(onset_ms, 300u) << "the fixture starts with silence";
    auto vad = silero();
    ASSERT_TRUE(vad);
    Segmenter seg(std::move(vad), 300);
    const auto segments = testing::cut(seg, x);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_LE(segments[0].start_ms, onset_ms);
    EXPECT_GE(segments[0].start_ms + 288, onset_ms) << "at most the pre-roll before the speech";
    // The end of the last speech window: not before the speech ends, and
    // within 100 ms after its last audible sample. In this fixture the word
    // runs 4 ms into the window from 1728 ms, which the model rightly scores
    // as silence (0.27): measured on the window clock the speech ends at
    // 1728 ms, the last audible sample lies at 1732 ms.
    const uint64_t speech_end_ms = testing::audible_end_on_window_clock_ms(x);
    EXPECT_LE(segments[0].end_ms, end_ms + 100);
    EXPECT_GE(segments[0].end_ms, speech_end_ms) << "the last audible sample lies at " << end_ms << " ms";
}

TEST(SileroVad, IsTheDefaultDetector) {
    log::Capture cap;
    auto vad = default_vad();
    EXPECT_EQ(vad->name(), "silero");
    for (const auto& r : cap.records()) EXPECT_LT(r.level, log::Level::Warn) << r.message;
    Segmenter seg;
    EXPECT_EQ(seg.vad_name(), "silero");
}

}  // namespace
}  // namespace lorva::engine
