/*
 * Feeds Resampler small known signals and compares the results with values worked out separately:
 * output counts, positions, taps, and a direct form of the filter. Much of it concerns the state
 * carried from one process call to the next, namely the recent input, the output position and the
 * taps chosen for the current rates. Taps are read only after a process call, because the rates
 * passed there decide them. Exact comparisons rely on adding floats in the same order as the
 * filter; the others allow a small tolerance.
 */
#include "lorva/core/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace lorva::engine {
namespace {

// Consecutive values let an output be traced back to the input index it came from.
std::vector<float> ramp(std::size_t n, float first = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& s : v) s = d(rng);
    return v;
}

// Chunked conversion: how many samples each chunk yields, and the position after it.
struct ChunkCase {
    // Becomes the test name suffix, so it may hold only letters, digits and underscores.
    std::string name;
    uint32_t rate_in;
    std::size_t chunk;
    std::size_t chunks;
    // Indexed modulo its length: {1, 0, 0} describes all 30 chunks of one sample.
    std::vector<std::size_t> outputs;  // per chunk, repeating
    std::vector<double> positions;     // per chunk, repeating
};

class ResamplerChunks : public testing::TestWithParam<ChunkCase> {};

// One resampler runs through all chunks, so an error in the carried position shows up in later
// counts. At step 3 a chunk of 480 gives outputs at 0, 3, … 477, which is 160, and ends at
// position 0.
TEST_P(ResamplerChunks, YieldsTheExpectedCountsAndPositions) {
    const ChunkCase& c = GetParam();
    Resampler r;
    const auto input = noise(c.chunk * c.chunks, 7);
    for (std::size_t i = 0; i < c.chunks; ++i) {
        auto out = r.process(std::span(input).subspan(i * c.chunk, c.chunk), c.rate_in, 16000);
        EXPECT_EQ(out.size(), c.outputs[i % c.outputs.size()]) << "chunk " << i;
        // 160 steps of 2.75625 make 441, but the step is not exact in binary, hence the tolerance.
        EXPECT_NEAR(r.pos(), c.positions[i % c.positions.size()], 1e-9) << "chunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResamplerChunks,
    testing::Values(ChunkCase{"from48kIn480s", 48000, 480, 50, {160}, {0.0}},
                    ChunkCase{"from44k1In441s", 44100, 441, 100, {160}, {0.0}},
                    // positions 0, then 2, then 1, then 0 again: an output every third chunk
                    ChunkCase{"from48kOneSampleAtATime", 48000, 1, 30, {1, 0, 0}, {2.0, 1.0, 0.0}},
                    ChunkCase{"from8kDoubles", 8000, 100, 10, {200}, {0.0}}),
    [](const auto& info) { return info.param.name; });

// The second call would reveal any delay or leftover samples from the first.
TEST(Resampler, EqualRatesCopyWithoutDelay) {
    Resampler r;
    const auto x = noise(333, 1);
    EXPECT_EQ(r.process(x, 16000, 16000), x);
    EXPECT_EQ(r.process(x, 16000, 16000), x);
    EXPECT_EQ(r.pos(), 0.0);
}

// The rates still read 0 afterwards, so a refused call does not record even the valid one of its
// two rates.
TEST(Resampler, EmptyInputOrZeroRateChangesNothing) {
    Resampler r;
    EXPECT_TRUE(r.process({}, 48000, 16000).empty());
    EXPECT_TRUE(r.process(ramp(10), 0, 16000).empty());
    EXPECT_TRUE(r.process(ramp(10), 48000, 0).empty());
    EXPECT_EQ(r.in_rate(), 0u);
    EXPECT_EQ(r.out_rate(), 0u);
}

TEST(Resampler, ConstantInputSettlesAtUnitGainFromTheThirtiethSample) {
    Resampler r;
    const auto out = r.process(std::vector<float>(4800, 1.0f), 48000, 16000);
    ASSERT_EQ(out.size(), 1600u);
    // Output k reads filtered sample 3k, which sees only input from 3k >= 30 on.
    for (std::size_t k = 10; k < out.size(); ++k) ASSERT_NEAR(out[k], 1.0f, 1e-6f) << k;
    // Before that the zeroed history is mixed in: only taps 30 - 3k … 30 see input.
    for (std::size_t k = 0; k < 10; ++k) {
        // Adding from the lowest tap up matches the filter's own order, which lets the comparison
        // below be exact. Output 0 sees only tap 30, output 9 sees taps 3 to 30.
        float partial = 0.0f;
        for (std::size_t j = 30 - 3 * k; j < 31; ++j) partial += r.taps()[j];
        EXPECT_EQ(out[k], partial) << k;
    }
    EXPECT_NE(out[0], 1.0f);
}

TEST(Resampler, DownsamplingTapsAreTheNormalisedHammingSinc) {
    for (auto [in, out] : {std::pair{48000u, 16000u}, {44100u, 16000u}, {32000u, 16000u}}) {
        Resampler r;
        // The call is made for its rates, which select the taps; its output is not used.
        r.process(ramp(8), in, out);
        // The expected taps are computed in double from the formula, so they are compared with a
        // tolerance. For 48000 to 16000 fc is 0.15.
        const double fc = 0.45 * out / in;
        std::vector<double> want(31);
        double sum = 0;
        for (int i = 0; i < 31; ++i) {
            const int m = i - 15;
            const double h = m == 0 ? 2 * fc : std::sin(2 * M_PI * fc * m) / (M_PI * m);
            want[i] = h * (0.54 - 0.46 * std::cos(2 * M_PI * i / 30.0));
            sum += want[i];
        }
        float got_sum = 0;
        for (int i = 0; i < 31; ++i) {
            EXPECT_NEAR(r.taps()[i], want[i] / sum, 2e-6) << in << " tap " << i;
            EXPECT_NEAR(r.taps()[i], r.taps()[30 - i], 1e-8) << "symmetric";
            got_sum += r.taps()[i];
        }
        EXPECT_NEAR(got_sum, 1.0f, 1e-6f);
    }
}

// The step is 0.5, so even outputs land on filtered samples and odd ones between two. Output 40 is
// filtered sample 20, input value 6, and output 41 is 6.5.
TEST(Resampler, UpsamplingDelaysByFifteenAndRepeatsTheLastSampleAtTheEdge) {
    Resampler r;
    const auto x = ramp(40);  // 1 … 40
    const auto out = r.process(x, 8000, 16000);
    ASSERT_EQ(out.size(), 80u);
    // Filtered sample i is input i - 15 (zero before); odd outputs sit halfway.
    auto y = [&](std::size_t i) { return i < 15 ? 0.0f : x[i - 15]; };
    // Stops before sample 39, which has no right-hand neighbour in this chunk; its two outputs are
    // checked below and are both 25.
    for (std::size_t i = 0; i + 1 < 40; ++i) {
        EXPECT_EQ(out[2 * i], y(i)) << i;
        EXPECT_EQ(out[2 * i + 1], y(i) + (y(i + 1) - y(i)) * 0.5f) << i;
    }
    EXPECT_EQ(out[78], y(39));
    EXPECT_EQ(out[79], y(39)) << "the last output does not look into the next chunk";
    EXPECT_EQ(r.taps()[15], 1.0f);
}

// Old samples left in the history would alter the first 30 filtered values, so exact equality with
// a fresh resampler shows that they are gone.
TEST(Resampler, ARateChangeRestartsFromAZeroedHistory) {
    Resampler r;
    for (int i = 0; i < 5; ++i) r.process(noise(480, 10 + i), 48000, 16000);
    const auto taps48 = r.taps();
    const auto x = noise(441, 99);
    const auto after_change = r.process(x, 44100, 16000);
    Resampler fresh;
    EXPECT_EQ(after_change, fresh.process(x, 44100, 16000));
    EXPECT_NE(r.taps(), taps48);
    EXPECT_EQ(r.in_rate(), 44100u);
}

// The plain definition, computed output by output, as a cross-check of the
// chunked, vectorised filter and of the state carried between chunks.
std::vector<float> plain(const std::vector<float>& x, const std::array<float, 31>& taps, double step) {
    std::vector<float> b(30, 0.0f);
    b.insert(b.end(), x.begin(), x.end());
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        float acc = 0.0f;
        for (std::size_t j = 0; j < 31; ++j) acc += b[i + j] * taps[j];
        y[i] = acc;
    }
    std::vector<float> out;
    for (double p = 0; p < static_cast<double>(x.size()); p += step) {
        auto k = static_cast<std::size_t>(p);
        float a = y[k], c = y[std::min(k + 1, y.size() - 1)];
        out.push_back(a + (c - a) * static_cast<float>(p - static_cast<double>(k)));
    }
    return out;
}

TEST(Resampler, ChunkedOutputMatchesThePlainDefinition) {
    // With step 3.0 every output falls on a filtered sample, so chunk edges do
    // not change the result: any chunking must equal the whole-stream definition.
    const auto x = noise(48000, 5);
    // Several lengths are shorter than the 30-sample history or not a multiple of 3, so both
    // history and position must carry over the cuts.
    const std::size_t sizes[] = {480, 7, 1000, 3, 1, 4410, 2};
    Resampler r;
    std::vector<float> got;
    std::size_t off = 0;
    for (std::size_t i = 0; off < x.size(); ++i) {
        const std::size_t len = std::min(sizes[i % std::size(sizes)], x.size() - off);
        auto part = r.process(std::span(x).subspan(off, len), 48000, 16000);
        got.insert(got.end(), part.begin(), part.end());
        off += len;
    }
    // The taps come from the resampler under test, so this checks the filtering and the carried
    // state, not the taps.
    const auto want = plain(x, r.taps(), 3.0);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
}

TEST(Resampler, FrameDownmixesStereoAndTargetsSixteenKilohertz) {
    AudioChunk chunk;
    chunk.sample_rate = 48000;
    chunk.channel_count = 2;
    const auto left = noise(480, 3);
    for (float s : left) {
        // Samples are interleaved, left then right, and the two channels differ.
        chunk.samples.push_back(s);
        chunk.samples.push_back(-s * 0.5f);
    }
    Resampler a, b;
    const auto out = a.frame(chunk);
    // The expected side uses the same downmix helper, so this checks how frame combines the steps
    // and picks its rates, not the downmix itself.
    EXPECT_EQ(out, b.process(audio::downmix_with(chunk.samples, 2), 48000, 16000));
    EXPECT_EQ(out.size(), 160u);
    EXPECT_EQ(a.out_rate(), 16000u);
}

}  // namespace
}  // namespace lorva::engine
