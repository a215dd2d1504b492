// The resampler computes only the filtered samples its interpolation reads.
// These tests hold it to the earlier algorithm, which filtered every input
// sample, bit for bit, over chunkings, rates and rate changes.
#include "lorva/core/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lorva::engine {
namespace {

// The earlier algorithm, kept as it was: filter every input sample, then
// interpolate.
class ReferenceResampler {
public:
    // Empty input or a zero rate returns before any state is touched. A change of rates goes
    // through rebuild first, even when the new rates are equal, so the copying path leaves
    // history_ empty and pos_ at 0.
    std::vector<float> process(std::span<const float> x, uint32_t rate_in, uint32_t rate_out) {
        const std::size_t n = x.size();
        if (n == 0 || rate_in == 0 || rate_out == 0) return {};
        if (rate_in != in_rate_ || rate_out != out_rate_) rebuild(rate_in, rate_out);
        if (rate_in == rate_out) return {x.begin(), x.end()};
        // rebuild leaves history_ empty, so the first chunk after it is filtered behind 30 zeros.
        // Later chunks find the 30 samples saved below.
        if (history_.size() < kHistory) history_.assign(kHistory, 0.0f);

        // b is the history followed by the chunk, so filtered sample i covers b[i] to b[i + 30]
        // and its newest input is x[i]. The last one, i = n - 1, ends exactly at the last element
        // of b.
        std::vector<float> b;
        b.reserve(kHistory + n);
        b.insert(b.end(), history_.begin(), history_.end());
        b.insert(b.end(), x.begin(), x.end());

        std::vector<float> y(n);
        // Eight filtered samples are built side by side, one tap at a time. Each acc[k] still adds
        // its products in tap order 0 to 30, the order the tail loop uses; float sums depend on
        // that order.
        constexpr std::size_t kBlock = 8;
        std::size_t i = 0;
        for (; i + kBlock <= n; i += kBlock) {
            float acc[kBlock] = {};
            for (std::size_t j = 0; j < kTaps; ++j) {
                const float t = taps_[j];
                const float* src = b.data() + i + j;
                for (std::size_t k = 0; k < kBlock; ++k) acc[k] += src[k] * t;
            }
            std::copy_n(acc, kBlock, y.data() + i);
        }
        // The last n % 8 samples go one by one: 441 inputs leave 1, and a chunk of 7 is handled
        // here entirely.
        for (; i < n; ++i) {
            float acc = 0.0f;
            for (std::size_t j = 0; j < kTaps; ++j) acc += b[i + j] * taps_[j];
            y[i] = acc;
        }
        // The tail is taken from b, not x, because a chunk may be shorter than the history. After
        // a chunk of 1, 29 older samples and the new one are kept.
        history_.assign(b.end() - kHistory, b.end());

        const double step = static_cast<double>(rate_in) / static_cast<double>(rate_out);
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(static_cast<double>(n) / step) + 2);
        // p counts input samples from the start of this chunk. It can start at or past the end,
        // and then the chunk yields nothing: with step 3 and chunks of 1, pos_ runs 2, 1, 0 and
        // only every third chunk gives an output.
        double p = pos_;
        const double end = static_cast<double>(n);
        while (p < end) {
            const auto k = static_cast<std::size_t>(std::floor(p));
            const float a = y[k];
            // The right-hand neighbour of the chunk's last sample is not known yet, so that sample
            // stands in for it. Outputs at fractional positions there therefore depend on where
            // the chunks are cut.
            const float c = y[std::min(k + 1, n - 1)];
            const auto f = static_cast<float>(p - static_cast<double>(k));
            out.push_back(a + (c - a) * f);
            p += step;
        }
        // The overshoot becomes the offset into the next chunk, which keeps the output spacing
        // even across the cut.
        pos_ = p - end;
        return out;
    }

    double pos() const { return pos_; }
    const std::array<float, 31>& taps() const { return taps_; }

private:
    static constexpr std::size_t kTaps = 31;
    static constexpr std::size_t kHistory = 30;
    static constexpr int kCentre = 15;

    // Samples and position from the old rates mean nothing at the new ones, so both are dropped
    // before the taps are chosen.
    void rebuild(uint32_t rate_in, uint32_t rate_out) {
        constexpr float kTwoPi = 6.2831855f;
        constexpr float kPi = 3.1415927f;
        constexpr float kCutoff = 0.45f;
        in_rate_ = rate_in;
        out_rate_ = rate_out;
        history_.clear();
        pos_ = 0.0;
        taps_.fill(0.0f);
        // Without downsampling the filter is a single 1 in the middle, a pure delay: filtered
        // sample i is input i - 15.
        if (rate_out >= rate_in) {
            taps_[kCentre] = 1.0f;
            return;
        }
        // The cutoff is a fraction of the input rate. For 48000 to 16000 it is 0.45 / 3 = 0.15,
        // which is 7200 Hz.
        const float fc = (static_cast<float>(rate_out) / static_cast<float>(rate_in)) * kCutoff;
        float sum = 0.0f;
        for (std::size_t i = 0; i < kTaps; ++i) {
            const int m = static_cast<int>(i) - kCentre;
            // At the centre the sinc would be 0 / 0, so its limit 2 * fc is used.
            const float h = m == 0 ? 2.0f * fc
                                   : std::sin(kTwoPi * fc * static_cast<float>(m)) / (kPi * static_cast<float>(m));
            // Hamming window over the 31 taps: 0.08 at either end and 1 at tap 15.
            const float w = 0.54f + -0.46f * std::cos(kTwoPi * static_cast<float>(i) / 30.0f);
            taps_[i] = h * w;
            sum += taps_[i];
        }
        // Dividing by the sum gives a constant signal unit gain.
        for (float& t : taps_) t /= sum;
    }

    std::array<float, 31> taps_{};
    std::vector<float> history_;
    // Where the next output falls, in input samples from the start of the next chunk.
    double pos_ = 0.0;
    uint32_t in_rate_ = 0;
    uint32_t out_rate_ = 0;
};

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& s : v) s = d(rng);
    return v;
}

// One chunk of a stream: its rate and its length.
struct Piece {
    // Input rate; expect_same converts everything to 16000.
    uint32_t rate;
    std::size_t length;
};

// Feeds the same stream, in the same pieces, to both and compares every
// output bit for bit, and the position after each piece.
void expect_same(const std::vector<Piece>& pieces, const std::vector<float>& input, const std::string& label) {
    Resampler got;
    ReferenceResampler want;
    std::size_t off = 0, outputs = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Pieces may ask for more than the input holds; the last ones are then shortened or empty.
        // Twenty pieces of 480 over 9000 samples end with 360 and then 0.
        const auto len = std::min(pieces[i].length, input.size() - off);
        const auto x = std::span(input).subspan(off, len);
        off += len;
        const auto a = got.process(x, pieces[i].rate, 16000);
        const auto b = want.process(x, pieces[i].rate, 16000);
        ASSERT_EQ(a.size(), b.size()) << label << ", piece " << i;
        for (std::size_t k = 0; k < a.size(); ++k)
            ASSERT_EQ(std::bit_cast<uint32_t>(a[k]), std::bit_cast<uint32_t>(b[k]))
                << label << ", piece " << i << ", output " << k << ": " << a[k] << " vs " << b[k];
        // The position is compared by bits as well, because a rounding difference too small to
        // alter this piece could shift later ones.
        ASSERT_EQ(std::bit_cast<uint64_t>(got.pos()), std::bit_cast<uint64_t>(want.pos())) << label << ", piece " << i;
        ASSERT_EQ(got.taps(), want.taps()) << label;
        outputs += a.size();
    }
    // Guards against a case that passes because neither side produced anything.
    EXPECT_GT(outputs, 0u) << label;
}

std::vector<Piece> repeat(uint32_t rate, std::size_t length, std::size_t count) {
    return std::vector<Piece>(count, Piece{rate, length});
}

// The last piece is not trimmed, so the lengths can add up to as much as largest - 1 over total.
std::vector<Piece> random_pieces(uint32_t rate, std::size_t total, unsigned seed, std::size_t largest) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> d(1, largest);
    std::vector<Piece> pieces;
    for (std::size_t sum = 0; sum < total;) {
        const auto len = d(rng);
        pieces.push_back({rate, len});
        sum += len;
    }
    return pieces;
}

// The lengths cover chunks below the block size of 8, below the 30-sample history and far above
// both. The 44.1k step, 2.75625, also puts outputs between filtered samples.
TEST(ResamplerPolyphase, MatchesTheFullFilterOverFixedChunkings) {
    const auto input = noise(48000 * 2, 7);
    struct Case {
        std::string name;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"48k in 480s", repeat(48000, 480, 50)},
        {"44.1k in 441s", repeat(44100, 441, 100)},
        {"48k one sample at a time", repeat(48000, 1, 300)},
        {"48k in twos", repeat(48000, 2, 300)},
        {"8k up in 100s", repeat(8000, 100, 10)},
        {"8k up one at a time", repeat(8000, 1, 100)},
        {"32k in 320s", repeat(32000, 320, 20)},
        {"96k in 7s", repeat(96000, 7, 500)},
        {"24k in 240s", repeat(24000, 240, 20)},
        {"22.05k in 1024s", repeat(22050, 1024, 10)},
        {"48k, shorter than the filter", repeat(48000, 29, 40)},
        {"48k, whole stream", repeat(48000, 48000, 1)},
    };
    for (const auto& c : cases) expect_same(c.pieces, input, c.name);
}

// The piece seed mixes in the rate, so each pair of rate and seed gets its own sequence of
// lengths.
TEST(ResamplerPolyphase, MatchesTheFullFilterOverRandomChunkSizes) {
    const auto input = noise(48000 * 3, 11);
    for (uint32_t rate : {48000u, 44100u, 8000u, 32000u, 96000u, 11025u}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            for (std::size_t largest : {5u, 700u, 5000u}) {
                const auto label = std::to_string(rate) + " Hz, seed " + std::to_string(seed) + ", up to " +
                                   std::to_string(largest);
                expect_same(random_pieces(rate, 48000, seed * 31 + rate, largest), input, label);
            }
        }
    }
}

// The five pieces of 481 leave positions 2, 1, 0, 2, 1, so the first rate change arrives with a
// position of 1 that has to be discarded.
TEST(ResamplerPolyphase, MatchesTheFullFilterAcrossRateChanges) {
    const auto input = noise(48000 * 2, 13);
    std::vector<Piece> pieces;
    // 48k starts, moves to 44.1k mid-step, back to 48k with a pending
    // position, through equal rates and upsampling, and back again.
    for (const auto& [rate, length, count] : std::vector<std::tuple<uint32_t, std::size_t, std::size_t>>{
             {48000, 481, 5}, {44100, 333, 7}, {48000, 1, 5}, {48000, 100, 3}, {16000, 160, 2},
             {48000, 479, 4}, {8000, 80, 3},  {96000, 13, 20}, {48000, 480, 3}})
        pieces.insert(pieces.end(), count, Piece{rate, length});
    expect_same(pieces, input, "rate changes");
}

TEST(ResamplerPolyphase, MatchesTheFullFilterOnEdgeValues) {
    // Zeros of both signs, tiny and huge values, infinities and NaN: the
    // results must agree bit for bit there too.
    const float inf = std::numeric_limits<float>::infinity();
    // NaN differs from itself and -0.0 equals 0.0 under ==, which is why expect_same compares bit
    // patterns.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float huge = std::numeric_limits<float>::max();
    struct Case {
        std::string name;
        std::vector<float> special;
    };
    const Case cases[] = {
        {"signed zeros", {0.0f, -0.0f, -0.0f, 0.0f, -0.0f}},
        {"denormals", {tiny, -tiny, 4 * tiny, -tiny}},
        {"huge", {huge, -huge, huge}},
        {"just tame", {1e30f, -1e30f, 1e30f}},
        {"just wild", {1.01e30f, -1.01e30f}},
        {"infinity", {inf, 1.0f, -inf}},
        {"nan", {nan, 0.5f}},
    };
    for (const auto& c : cases) {
        for (uint32_t rate : {48000u, 44100u, 8000u}) {
            // Quiet, then the special values amid noise in one chunk, then quiet again.
            std::vector<float> input(3000, -0.0f);
            const auto loud = noise(3000, 3);
            input.insert(input.end(), loud.begin(), loud.end());
            // The special values sit 37 samples apart, more than the 31 taps, so a filter window
            // holds at most one of them. They all fall in the piece that covers samples 3360 to
            // 3839.
            for (std::size_t i = 0; i < c.special.size(); ++i) input[3500 + 37 * i] = c.special[i];
            input.resize(input.size() + 3000, 0.0f);
            expect_same(repeat(rate, 480, 20), input, c.name + " at " + std::to_string(rate));
        }
    }
}

}  // namespace
}  // namespace lorva::engine
