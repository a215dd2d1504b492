// Runs audio through a segmenter and collects the segments it cut.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lorva/core/segmenter.hpp"

namespace lorva::engine::testing {

struct Segment {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    std::size_t audio_windows = 0;
};

// Pushes the samples in 10 ms chunks, as a capture source would, then finishes.
inline std::vector<Segment> cut(Segmenter& seg, std::span<const float> samples) {
    std::vector<Segment> out;
    std::size_t windows = 0;
    auto take = [&](std::vector<SegmentEvent> events) {
        for (const auto& e : events) {
            if (std::holds_alternative<segment_event::Start>(e)) windows = 0;
            if (std::holds_alternative<segment_event::Audio>(e)) ++windows;
            if (auto* end = std::get_if<segment_event::End>(&e)) out.push_back({end->t_start, end->t_end, windows});
        }
    };
    for (std::size_t off = 0; off < samples.size(); off += 160)
        take(seg.push(samples.subspan(off, std::min<std::size_t>(160, samples.size() - off))));
    take(seg.finish());
    return out;
}

// The first and last sample louder than `floor`, in ms; {0, 0} for silence.
inline std::pair<uint64_t, uint64_t> audible_span_ms(std::span<const float> samples, float floor = 1e-3f) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > floor) {
            first = std::min(first, i);
            last = i + 1;
        }
    if (first == samples.size()) return {0, 0};
    return {first * 1000 / 16000, last * 1000 / 16000};
}

// Where the speech ends on the segmenter's 32 ms window clock: the end of the
// last window that the audible part fills at least half of. A segment can end
// only at a window's end, and a window holding the last few milliseconds of
// a word and silence after it is not a speech window; measured to the sample,
// such a tail would ask for an end the segmenter cannot give.
inline uint64_t audible_end_on_window_clock_ms(std::span<const float> samples, float floor = 1e-3f) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > floor) last = i + 1;
    return (last + 256) / 512 * 512 * 1000 / 16000;
}

}  // namespace lorva::engine::testing
