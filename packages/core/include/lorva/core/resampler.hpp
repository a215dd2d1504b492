// Rate conversion of one channel's mono audio to the engine's 16 kHz.
//
// A streaming low-pass FIR (31 taps, windowed sinc) at the input rate followed
// by linear interpolation at a fractional step. The arithmetic is 32-bit
// float except the read position and the step, which are doubles, so results
// are reproducible sample for sample.
//
// Ownership and threads: each channel pipeline owns one Resampler and calls it
// from its capture thread only; the object holds no lock and is not shared.
// The state (history, position) carries across calls so the output is
// continuous; a change of either rate restarts it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lorva/core/audio.hpp"

namespace lorva::engine {

inline constexpr uint32_t kEngineSampleRate = 16000;

class Resampler {
public:
    static constexpr std::size_t kTaps = 31;
    static constexpr std::size_t kHistory = kTaps - 1;

    // Downmixes the chunk by its channel count and converts it to 16 kHz.
    std::vector<float> frame(const AudioChunk& chunk);

    // Converts mono samples from rate_in to rate_out. Empty input or a zero
    // rate yields nothing and leaves the state alone; equal rates copy.
    std::vector<float> process(std::span<const float> x, uint32_t rate_in, uint32_t rate_out);

    // Read position, in input samples, relative to the next call's input.
    double pos() const { return pos_; }
    uint32_t in_rate() const { return in_rate_; }
    uint32_t out_rate() const { return out_rate_; }
    const std::array<float, kTaps>& taps() const { return taps_; }

private:
    void rebuild(uint32_t rate_in, uint32_t rate_out);
    // b is the history followed by the new input.
    std::vector<float> filter_and_interpolate(std::span<const float> b, double step);
    std::vector<float> decimate(std::span<const float> b, uint32_t step);
    static bool tame(std::span<const float> b);

    std::array<float, kTaps> taps_{};
    std::vector<float> history_;  // the last 30 inputs; empty before the first call
    double pos_ = 0.0;
    uint32_t in_rate_ = 0;
    uint32_t out_rate_ = 0;
};

}  // namespace lorva::engine
