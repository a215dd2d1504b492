#include "lorva/core/resampler.hpp"

#include <algorithm>
#include <cmath>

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

    // Blocks of eight outputs, tap by tap: the compiler keeps the block in
    // vector registers, and each output still sums its products in tap order,
    // so the result matches the plain definition bit for bit.
    std::vector<float> y(n);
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
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (std::size_t j = 0; j < kTaps; ++j) acc += b[i + j] * taps_[j];
        y[i] = acc;
    }
    history_.assign(b.end() - kHistory, b.end());

    const double step = static_cast<double>(rate_in) / static_cast<double>(rate_out);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(n) / step) + 2);
    double p = pos_;
    const double end = static_cast<double>(n);
    while (p < end) {
        const auto k = static_cast<std::size_t>(std::floor(p));
        const float a = y[k];
        const float c = y[std::min(k + 1, n - 1)];  // never looks into the next call's input
        const auto f = static_cast<float>(p - static_cast<double>(k));
        out.push_back(a + (c - a) * f);
        p += step;
    }
    pos_ = p - end;
    return out;
}

}  // namespace lorva::engine
