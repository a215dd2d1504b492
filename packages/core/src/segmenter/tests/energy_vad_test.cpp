/*
 * Checks the energy detector alone, on constant signals just either side of its threshold, then
 * inside a Segmenter on a synthetic tone burst whose edges are known.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "lorva/core/segmenter.hpp"
#include "lorva/core/vad.hpp"
#include "segments.hpp"

namespace lorva::engine {
namespace {

TEST(EnergyVad, ThresholdOnTheRootMeanSquare) {
    EnergyVad vad(0.01f);
    EXPECT_EQ(vad.speech_prob(std::vector<float>(512, 0.0101f), 16000), 1.0f);
    EXPECT_EQ(vad.speech_prob(std::vector<float>(512, 0.0099f), 16000), 0.0f);
    // Squaring removes the sign, so a negative signal is as loud as a positive one.
    EXPECT_EQ(vad.speech_prob(std::vector<float>(512, -0.0101f), 16000), 1.0f);
    EXPECT_EQ(vad.speech_prob({}, 16000), 0.0f);
    EXPECT_EQ(vad.name(), "energy");
    EXPECT_EQ(vad.threshold(), 0.01f);
}

TEST(EnergyVad, CutsAToneBurstIntoOneSegment) {
    // 512 ms of silence, a 440 Hz tone for one second, 640 ms of silence.
    std::vector<float> x(8192, 0.0f);
    for (int i = 0; i < 16000; ++i)
        x.push_back(0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0)));
    x.resize(x.size() + 10240, 0.0f);
    const auto [onset_ms, end_ms] = testing::audible_span_ms(x);
    ASSERT_EQ(onset_ms, 512u);

    Segmenter seg(std::make_unique<EnergyVad>(0.01f), 300);
    const auto segments = testing::cut(seg, x);
    ASSERT_EQ(segments.size(), 1u);
    // 288 ms is nine windows of 32 ms.
    EXPECT_GE(segments[0].start_ms + 288, onset_ms) << "at most the pre-roll before the onset";
    EXPECT_LE(segments[0].start_ms, onset_ms);
    EXPECT_GE(segments[0].end_ms, end_ms);
    // The tone stops at 1512 ms, inside the window from 1504 to 1536. That window is still loud
    // enough, so the end is rounded up to 1536.
    EXPECT_LE(segments[0].end_ms, end_ms + 100);
}

}  // namespace
}  // namespace lorva::engine
