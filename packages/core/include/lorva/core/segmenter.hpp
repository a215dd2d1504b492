// Cuts one channel's 16 kHz mono audio into speech segments.
//
// Windows of 512 samples (32 ms) are classified by the channel's own voice-
// activity detector. Four speech windows in a row (100 ms) open a segment,
// which starts up to nine windows (288 ms) before the speech began; a segment
// carries up to 192 ms of trailing silence and closes once the silence after
// its last speech window reaches the end-of-speech silence.
//
// Times are milliseconds on the segmenter's own clock: samples consumed in
// windows × 1000 / 16000, from the segmenter's creation.
//
// Ownership and threads: each channel pipeline owns one Segmenter, which
// exclusively owns its detector; push and finish run on the pipeline's capture
// thread, one call at a time, without locks. Windows move into the events
// without being copied.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "lorva/core/vad.hpp"

namespace lorva::engine {

namespace segment_event {

struct Start {
    uint64_t t_ms = 0;
    bool operator==(const Start&) const = default;
};

// Always one window of 512 samples; t_ms is the window's start.
struct Audio {
    std::vector<float> samples;
    uint64_t t_ms = 0;
    bool operator==(const Audio&) const = default;
};

// t_end is the end of the segment's last speech window.
struct End {
    uint64_t t_start = 0;
    uint64_t t_end = 0;
    bool operator==(const End&) const = default;
};

}  // namespace segment_event

using SegmentEvent = std::variant<segment_event::Start, segment_event::Audio, segment_event::End>;

class Segmenter {
public:
    static constexpr std::size_t kWindow = 512;
    static constexpr uint32_t kDefaultEndSilenceMs = 300;

    enum class State : uint8_t { Silence = 0, Speech = 1, Hangover = 2 };

    // With the detector from default_vad(), which may load ONNX Runtime and
    // the model on first use: build segmenters where a session starts.
    // Callers log vad_name() with their channel, so the log shows which
    // detector each channel uses.
    explicit Segmenter(uint32_t end_silence_ms = kDefaultEndSilenceMs);
    // With the given detector, which must not be null.
    Segmenter(std::unique_ptr<Vad> vad, uint32_t end_silence_ms);

    // Events in the order in which they happened.
    std::vector<SegmentEvent> push(std::span<const float> samples);
    // The end of the stream: the last partial window, zero-padded, then the
    // end of an open segment.
    std::vector<SegmentEvent> finish();

    std::string_view vad_name() const { return vad_->name(); }
    State state() const { return state_; }

private:
    using Window = std::vector<float>;
    void process(Window window, std::vector<SegmentEvent>& out);
    void confirm(uint64_t window_end_ms, uint32_t w, std::vector<SegmentEvent>& out);
    void close(std::vector<SegmentEvent>& out);

    std::vector<float> buf_;
    std::vector<Window> candidates_;
    std::deque<Window> preroll_;
    std::unique_ptr<Vad> vad_;
    uint64_t samples_seen_ = 0;
    uint64_t seg_start_ms_ = 0;
    uint64_t last_speech_end_ms_ = 0;
    uint32_t sample_rate_ = 16000;
    uint32_t end_silence_ms_;
    uint32_t min_speech_ms_ = 100;
    uint32_t keep_ms_ = 200;
    float threshold_ = 0.5f;
    uint32_t onset_ms_ = 0;
    uint32_t preroll_ms_ = 300;
    State state_ = State::Silence;
};

}  // namespace lorva::engine
