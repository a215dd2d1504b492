/*
 * Cuts a sample stream into windows of kWindow samples, asks the detector for a speech probability
 * on each, and turns the answers into Start, Audio and End events. push and finish share buf_ and
 * feed whole windows to process, which advances the clock and runs the Silence, Speech and
 * Hangover states. While silent, windows wait in candidates_ or preroll_ until confirm emits them
 * behind a Start. Once a segment is open, audio goes out at once, and close or finish ends it.
 */
#include "lorva/core/segmenter.hpp"

#include <algorithm>
#include <utility>

namespace lorva::engine {

Segmenter::Segmenter(uint32_t end_silence_ms) : Segmenter(default_vad(), end_silence_ms) {}

Segmenter::Segmenter(std::unique_ptr<Vad> vad, uint32_t end_silence_ms)
    : vad_(std::move(vad)), end_silence_ms_(end_silence_ms) {
    buf_.reserve(2 * kWindow);
}

std::vector<SegmentEvent> Segmenter::push(std::span<const float> samples) {
    std::vector<SegmentEvent> out;
    buf_.insert(buf_.end(), samples.begin(), samples.end());
    std::size_t taken = 0;
    for (; buf_.size() - taken >= kWindow; taken += kWindow) {
        const auto first = buf_.begin() + static_cast<std::ptrdiff_t>(taken);
        process(Window(first, first + kWindow), out);
    }
    // The remainder, always shorter than a window, waits for the next push. Erasing once after the
    // loop moves it only once.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(taken));
    return out;
}

std::vector<SegmentEvent> Segmenter::finish() {
    std::vector<SegmentEvent> out;
    if (!buf_.empty()) {
        Window window(kWindow, 0.0f);
        std::copy_n(buf_.begin(), std::min(buf_.size(), kWindow), window.begin());
        buf_.clear();
        process(std::move(window), out);
    }
    if (state_ != State::Silence) {
        out.emplace_back(segment_event::End{seg_start_ms_, last_speech_end_ms_});
        state_ = State::Silence;
    }
    return out;
}

void Segmenter::process(Window window, std::vector<SegmentEvent>& out) {
    const uint32_t w = 512000 / sample_rate_;
    // The start time comes from the running sample total rather than from adding up w, so rounding
    // does not build up over a long stream.
    const uint64_t j = samples_seen_ * 1000 / sample_rate_;
    samples_seen_ += kWindow;
    const float p = vad_->speech_prob(window, sample_rate_);
    const bool speech = p >= threshold_;  // false for NaN

    switch (state_) {
    case State::Silence:
        if (speech) {
            onset_ms_ += w;
            candidates_.push_back(std::move(window));
            if (onset_ms_ >= min_speech_ms_) confirm(j + w, w, out);
            return;
        }
        // A run too short to confirm becomes pre-roll.
        for (Window& c : candidates_) preroll_.push_back(std::move(c));
        candidates_.clear();
        preroll_.push_back(std::move(window));
        while (preroll_.size() > preroll_ms_ / std::max<uint32_t>(w, 1)) preroll_.pop_front();
        onset_ms_ = 0;
        return;
    case State::Speech:
        out.emplace_back(segment_event::Audio{std::move(window), j});
        if (speech) last_speech_end_ms_ = j + w;
        else state_ = State::Hangover;
        return;
    case State::Hangover: {
        // Measured to this window's end: at 32 ms a window, the tenth silent one gives 320 and is
        // the first to reach a limit of 300.
        const uint64_t gap = j + w > last_speech_end_ms_ ? j + w - last_speech_end_ms_ : 0;
        if (speech) {
            state_ = State::Speech;
            last_speech_end_ms_ = j + w;
            out.emplace_back(segment_event::Audio{std::move(window), j});
            return;
        }
        // Silence beyond keep_ms_ is dropped but the clock runs on, so speech that resumes leaves
        // a jump in the audio times.
        if (gap <= keep_ms_) out.emplace_back(segment_event::Audio{std::move(window), j});
        if (gap >= end_silence_ms_) close(out);
        return;
    }
    }
}

void Segmenter::confirm(uint64_t window_end_ms, uint32_t w, std::vector<SegmentEvent>& out) {
    state_ = State::Speech;
    // onset_ms_ already includes the current window. With a window end of 768, an onset of 128 and
    // nine 32 ms pre-roll windows, back is 416 and the segment starts at 352.
    const uint64_t back = uint64_t{onset_ms_} + uint64_t{w} * preroll_.size();
    seg_start_ms_ = window_end_ms > back ? window_end_ms - back : 0;
    last_speech_end_ms_ = window_end_ms;
    out.emplace_back(segment_event::Start{seg_start_ms_});
    uint64_t t = seg_start_ms_;
    for (Window& win : preroll_) {
        out.emplace_back(segment_event::Audio{std::move(win), t});
        t += w;
    }
    for (Window& win : candidates_) {
        out.emplace_back(segment_event::Audio{std::move(win), t});
        t += w;
    }
    preroll_.clear();
    candidates_.clear();
}

void Segmenter::close(std::vector<SegmentEvent>& out) {
    out.emplace_back(segment_event::End{seg_start_ms_, last_speech_end_ms_});
    state_ = State::Silence;
    onset_ms_ = 0;
    candidates_.clear();
    preroll_.clear();
}

}  // namespace lorva::engine
