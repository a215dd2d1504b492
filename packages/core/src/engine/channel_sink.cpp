/*
 * Turns one channel's audio chunks into messages for the server or jobs for a local recognizer.
 * push() resamples a chunk, reports the level, applies the pause flag and the echo gate, then
 * feeds either the segmenter, whose events go through handle(), or the frame buffer directly.
 * flush_frames() cuts that buffer into frames, and send() queues them without waiting and counts
 * what is lost. The pause, continuous and echo state is shared with the session through share(),
 * so it can change between chunks.
 */
#include "lorva/core/channel_sink.hpp"

#include <algorithm>
#include <cmath>

#include "local_worker.hpp"
#include "lorva/log.hpp"

namespace lorva::engine {

namespace {
constexpr const char* kLog = "engine::pipeline";

const char* queue_error(rt::TrySend result) { return result == rt::TrySend::Full ? "full" : "closed"; }
}  // namespace

ChannelSink::ChannelSink(Channel channel, uint32_t end_silence_ms, rt::Sender<v1::ClientMessage> outbound,
                         std::shared_ptr<EventListener> listener)
    : ChannelSink(channel, default_vad(), end_silence_ms, std::move(outbound), std::move(listener)) {}

ChannelSink::ChannelSink(Channel channel, std::unique_ptr<Vad> vad, uint32_t end_silence_ms,
                         rt::Sender<v1::ClientMessage> outbound, std::shared_ptr<EventListener> listener)
    : channel_(channel),
      segmenter_(std::move(vad), end_silence_ms),
      outbound_(std::move(outbound)),
      listener_(std::move(listener)) {
    // push() dereferences these pointers, so the sink has flags of its own until share() puts the
    // session's in their place.
    share(SessionFlags{});
    log::info(kLog, "channel pipeline ready", {{"channel", channel_name(channel_)}, {"vad", segmenter_.vad_name()}});
}

// finish() comes first because it can still submit the last segment to the worker.
ChannelSink::~ChannelSink() {
    finish();
    local_worker_.reset();  // waits for the queued recognitions
}

// A null recognizer counts as success and leaves the sink sending audio to the server. Otherwise
// handle() gives the worker whole segments in place of sending frames.
Status ChannelSink::with_local_stt(std::shared_ptr<SpeechRecognizer> recognizer, std::optional<std::string> language) {
    if (!recognizer) return {};
    auto worker = LocalWorker::start(channel_, std::move(recognizer), std::move(language), outbound_, listener_);
    if (!worker) return fail(worker.error());
    local_worker_ = std::move(*worker);
    return {};
}

void ChannelSink::share(const SessionFlags& flags) {
    paused_ = flags.paused;
    continuous_ = flags.continuous;
    echo_ = flags.echo;
}

float ChannelSink::peak_of(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x) p = std::max(p, std::fabs(v));  // a NaN never wins the comparison
    return p;
}

void ChannelSink::push(AudioChunk chunk) {
    std::vector<float> x = resampler_.frame(chunk);
    const float p = peak_of(x);
    const auto now = clock_->monotonic();

    // The peak gathers over the chunks between two Level events. This runs before the pause and
    // echo checks, so the level keeps moving while audio is held back.
    peak_ = std::max(peak_, p);
    if (!last_level_at_ || now - *last_level_at_ >= kLevelEvery) {
        last_level_at_ = now;
        engine::emit(listener_, event::Level{std::min(peak_, 1.0f), channel_});
        peak_ = 0.0f;
    }

    if (paused_->load(std::memory_order_relaxed)) return;

    {
        std::lock_guard lock(echo_->mutex);
        if (!echo_->gate.admit(channel_, p, now)) return;
    }

    // A local worker needs whole segments, so it overrides the continuous flag.
    const bool segmenting = local_worker_ || !continuous_->load(std::memory_order_relaxed);
    if (!segmenting && segmenting_) close_open_segment();
    segmenting_ = segmenting;
    if (segmenting) {
        for (auto& event : segmenter_.push(x)) handle(std::move(event));
        return;
    }
    // The stamp belongs to the oldest sample buffered; when samples are left over, flush_frames()
    // has already stepped it forward to match them.
    if (frame_buf_.empty()) frame_t_ms_ = chunk.t_ms;
    frame_buf_.insert(frame_buf_.end(), x.begin(), x.end());
    flush_frames(false);
}

// Switching to unsegmented audio: a segment in progress ends here, with its
// last frames and its segment end, before audio on the other clock follows.
void ChannelSink::close_open_segment() {
    if (segmenter_.state() == Segmenter::State::Silence) return;
    for (auto& event : segmenter_.finish()) handle(std::move(event));
    frame_buf_.clear();
}

void ChannelSink::handle(SegmentEvent event) {
    if (auto* start = std::get_if<segment_event::Start>(&event)) {
        if (local_worker_) {
            local_buf_.clear();
        } else {
            frame_buf_.clear();
            frame_t_ms_ = start->t_ms;
        }
    } else if (auto* audio = std::get_if<segment_event::Audio>(&event)) {
        auto& buf = local_worker_ ? local_buf_ : frame_buf_;
        buf.insert(buf.end(), audio->samples.begin(), audio->samples.end());
        if (!local_worker_) flush_frames(false);
    } else if (auto* end = std::get_if<segment_event::End>(&event)) {
        if (!local_worker_) {
            // The remainder goes out before SegmentEnd, which would otherwise overtake the
            // segment's own audio in the queue.
            flush_frames(true);
            send(v1::ClientMessage{v1::SegmentEnd{wire_channel(channel_), end->t_start, end->t_end}});
            engine::emit(listener_, event::SegmentClosed{end->t_start, end->t_end, channel_});
            return;
        }
        engine::emit(listener_, event::SegmentClosed{end->t_start, end->t_end, channel_});
        LocalJob job{std::exchange(local_buf_, {}), end->t_start, end->t_end};
        if (!local_worker_->submit(std::move(job)))
            log::warn(kLog, "local stt worker gone, segment dropped", {{"error", "the recognition thread has ended"}});
    }
}

// Sends the full frames and keeps the rest for the next call; with final set the rest goes too,
// padded with zeros. From 2.5 frames of samples, a normal call sends two and keeps half a frame, a
// final one sends three.
void ChannelSink::flush_frames(bool final) {
    std::size_t offset = 0;
    while (frame_buf_.size() - offset >= kFrameSamples || (final && offset < frame_buf_.size())) {
        const std::size_t n = std::min(kFrameSamples, frame_buf_.size() - offset);
        std::vector<float> samples(kFrameSamples, 0.0f);
        std::copy_n(frame_buf_.begin() + static_cast<std::ptrdiff_t>(offset), n, samples.begin());
        offset += n;
        auto pcm = audio::f32_to_pcm16le(samples);
        v1::AudioFrame frame{wire_channel(channel_), seq_, std::string(pcm.begin(), pcm.end()), frame_t_ms_, false};
        // The number advances even when send() loses the frame, so a drop shows as a gap in the
        // sequence.
        ++seq_;
        frame_t_ms_ += kFrameMs;
        send(v1::ClientMessage{std::move(frame)});
    }
    frame_buf_.erase(frame_buf_.begin(), frame_buf_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void ChannelSink::send(v1::ClientMessage message) {
    auto result = outbound_.try_send(std::move(message));
    if (result != rt::TrySend::Ok) note_drop(queue_error(result));
}

// Logs the first drop at once, then holds further records back for kDropLogEvery. If five more
// drops fall inside that interval and a seventh after it, the second record says 6.
void ChannelSink::note_drop(const char* error) {
    ++drops_unlogged_;
    last_drop_error_ = error;
    const auto now = clock_->monotonic();
    if (last_drop_log_at_ && now - *last_drop_log_at_ < kDropLogEvery) return;
    last_drop_log_at_ = now;
    log_drops(error);
}

// `dropped` counts the messages lost since the previous record, this one included.
void ChannelSink::log_drops(const char* error) {
    log::warn(kLog, "outbound full, dropping frame", {{"error", error}, {"dropped", drops_unlogged_}});
    drops_unlogged_ = 0;
}

void ChannelSink::finish() {
    // Unsegmented audio leaves the segmenter idle, and a partial frame at
    // the end is dropped.
    for (auto& event : segmenter_.finish()) handle(std::move(event));
    // Drops not yet told are told once at the end, so no count is lost.
    if (drops_unlogged_ > 0) log_drops(last_drop_error_);
}

}  // namespace lorva::engine
