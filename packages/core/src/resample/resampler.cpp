#include "lorva/core/resampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace lorva::engine {
namespace {

// The filter's constants are 32-bit on purpose: outputs are pinned to them.
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kCutoff = 0.45f;  // of the output rate: just below its Nyquist frequency
constexpr int kCentre = static_cast<int>(Resampler::kTaps / 2);

}  // namespace

std::vector<float> Resampler::frame(const AudioChunk& chunk) {
    std::vector<float> mono = audio::downmix_with(chunk.samples, chunk.channel_count);
    return process(mono, chunk.sample_rate, kEngineSampleRate);
}

void Resampler::rebuild(uint32_t rate_in, uint32_t rate_out) {
    in_rate_ = rate_in;
    out_rate_ = rate_out;
    history_.clear();
    pos_ = 0.0;
    taps_.fill(0.0f);
    if (rate_out >= rate_in) {
        // Upsampling: no filtering, but the same delay as the low-pass.
        taps_[kCentre] = 1.0f;
        return;
    }
    const float fc = (static_cast<float>(rate_out) / static_cast<float>(rate_in)) * kCutoff;
    float sum = 0.0f;
    for (std::size_t i = 0; i < kTaps; ++i) {
        const int m = static_cast<int>(i) - kCentre;
        const float h = m == 0 ? 2.0f * fc
                               : std::sin(kTwoPi * fc * static_cast<float>(m)) / (kPi * static_cast<float>(m));
        const float w = 0.54f + -0.46f * std::cos(kTwoPi * static_cast<float>(i) / 30.0f);
        taps_[i] = h * w;
        sum += taps_[i];
    }
    for (float& t : taps_) t /= sum;  // unit gain at 0 Hz
}

std::vector<float> Resampler::process(std::span<const float> x, uint32_t rate_in, uint32_t rate_out) {
    const std::size_t n = x.size();
    if (n == 0 || rate_in == 0 || rate_out == 0) return {};
    if (rate_in != in_rate_ || rate_out != out_rate_) rebuild(rate_in, rate_out);
    if (rate_in == rate_out) return {x.begin(), x.end()};
    if (history_.size() < kHistory) history_.assign(kHistory, 0.0f);

    std::vector<float> b;
    b.reserve(kHistory + n);
    b.insert(b.end(), history_.begin(), history_.end());
    b.insert(b.end(), x.begin(), x.end());
    history_.assign(b.end() - kHistory, b.end());

    if (rate_in % rate_out == 0 && pos_ == std::floor(pos_) && tame(b)) return decimate(b, rate_in / rate_out);
    return filter_and_interpolate(b, static_cast<double>(rate_in) / static_cast<double>(rate_out));
}

namespace {

using Rows = std::array<const float*, Resampler::kTaps>;

// Four floats side by side; the compiler maps them onto vector registers.
using Lanes = float __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(float);

// y[m] = Σ for j from 0 to 30 of rows[j][m] × taps[j], summed in tap order,
// for `groups` × 4 outputs side by side: each output still adds its products
// one by one in tap order, as the plain definition does.
template <std::size_t groups>
void filter_block(const Rows& rows, const std::array<float, Resampler::kTaps>& taps, std::size_t m, float* y) {
    Lanes acc[groups] = {};
    for (std::size_t j = 0; j < Resampler::kTaps; ++j) {
        const Lanes t = {taps[j], taps[j], taps[j], taps[j]};
        const float* src = rows[j] + m;
#pragma GCC unroll 8
        for (std::size_t g = 0; g < groups; ++g) {
            Lanes s;
            std::memcpy(&s, src + g * kLanes, sizeof s);
            acc[g] += s * t;
        }
    }
    std::memcpy(y + m, acc, sizeof acc);
}

// The filter over `count` outputs. One output's sum is a chain of 31
// dependent additions; 32 outputs at a time keep eight such chains in flight,
// so the adder does not wait on its own results.
void filter(const Rows& rows, const std::array<float, Resampler::kTaps>& taps, std::size_t count, float* y) {
    std::size_t m = 0;
    for (; m + 8 * kLanes <= count; m += 8 * kLanes) filter_block<8>(rows, taps, m, y);
    for (; m + kLanes <= count; m += kLanes) filter_block<1>(rows, taps, m, y);
    for (; m < count; ++m) {
        float acc = 0.0f;
        for (std::size_t j = 0; j < Resampler::kTaps; ++j) acc += rows[j][m] * taps[j];
        y[m] = acc;
    }
}

}  // namespace

bool Resampler::tame(std::span<const float> b) {
    // At or below this magnitude every filtered sample, and the difference of
    // two, is finite. Compared as bits: a NaN or an infinity is larger.
    const uint32_t limit = std::bit_cast<uint32_t>(1e30f);
    constexpr std::size_t kBlock = 8;
    uint32_t wild[kBlock] = {};
    std::size_t i = 0;
    for (; i + kBlock <= b.size(); i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) wild[k] |= (std::bit_cast<uint32_t>(b[i + k]) & 0x7fffffffu) > limit;
    for (; i < b.size(); ++i) wild[0] |= (std::bit_cast<uint32_t>(b[i]) & 0x7fffffffu) > limit;
    uint32_t any = 0;
    for (uint32_t w : wild) any |= w;
    return any == 0;
}

// Filters every input sample, then interpolates between neighbours.
std::vector<float> Resampler::filter_and_interpolate(std::span<const float> b, double step) {
    const std::size_t n = b.size() - kHistory;
    Rows rows;
    for (std::size_t j = 0; j < kTaps; ++j) rows[j] = b.data() + j;
    std::vector<float> y(n);
    filter(rows, taps_, n, y.data());

    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(n) / step) + 2);
    double p = pos_;
    const double end = static_cast<double>(n);
    while (p < end) {
        const auto k = static_cast<std::size_t>(p);  // p >= 0: truncation is floor
        const float a = y[k];
        const float c = y[std::min(k + 1, n - 1)];  // never looks into the next call's input
        const auto f = static_cast<float>(p - static_cast<double>(k));
        out.push_back(a + (c - a) * f);
        p += step;
    }
    pos_ = p - end;
    return out;
}

// A whole-number step: every output falls on a filtered sample (the position
// stays a whole number, so f is 0), and a + (c - a) * 0 is a itself: a sum
// that starts at +0.0f is never -0.0f, and c - a is finite for tame input.
// So only every step-th filtered sample is computed. The input is split into
// `step` phases first, so that the samples a block of outputs reads at one tap
// lie side by side, as in the full filter: same products, same order of sums.
std::vector<float> Resampler::decimate(std::span<const float> b, uint32_t step) {
    const std::size_t n = b.size() - kHistory;
    const auto first = static_cast<std::size_t>(pos_);
    const std::size_t outputs = first < n ? (n - first + step - 1) / step : 0;

    // phases[s * stride + u] = b[u * step + s]
    const std::size_t stride = (b.size() + step - 1) / step;
    std::vector<float> phases(static_cast<std::size_t>(step) * stride);
    for (std::size_t s = 0; s < step; ++s) {
        float* phase = phases.data() + s * stride;
        for (std::size_t i = s; i < b.size(); i += step) *phase++ = b[i];
    }
    // Output m reads b[first + m * step + j] at tap j.
    Rows rows;
    for (std::size_t j = 0; j < kTaps; ++j)
        rows[j] = phases.data() + ((first + j) % step) * stride + (first + j) / step;

    std::vector<float> out(outputs);
    filter(rows, taps_, outputs, out.data());
    pos_ = static_cast<double>(first + outputs * step) - static_cast<double>(n);
    return out;
}

}  // namespace lorva::engine
