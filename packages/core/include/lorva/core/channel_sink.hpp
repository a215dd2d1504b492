// One channel's audio pipeline for a session: the sink a capture source
// pushes into.
//
// Each chunk is resampled to 16 kHz mono, reported as an input level, dropped
// while paused, passed through the echo gate shared by both channels, and
// then cut into speech segments (or passed on unsegmented when the service
// asked for continuous audio). The result is 20 ms PCM frames and segment
// ends on the streaming client's outbound queue or, with on-device
// recognition, one recognition job per segment for the channel's own
// "lorva-stt-…" thread, which sends text instead of audio.
//
// Threads: push and the end of stream run on the source's capture thread,
// which owns the sink. Both channels of a session share only the echo gate
// (behind its mutex, a few comparisons per chunk), the paused and continuous
// flags, the outbound queue and the listener. Nothing here waits on the
// network: messages are queued without waiting and dropped when the queue is
// full, and recognition jobs go to an unbounded queue. Destroying the sink
// sends the last frames and segment end and waits until every queued
// recognition has been reported.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lorva/clock.hpp"
#include "lorva/core/audio.hpp"
#include "lorva/core/events.hpp"
#include "lorva/core/protocol.hpp"
#include "lorva/core/local_stt.hpp"
#include "lorva/core/resampler.hpp"
#include "lorva/core/rt/queue.hpp"
#include "lorva/core/segmenter.hpp"
#include "lorva/error.hpp"

namespace lorva::engine {

using MonoClock = std::chrono::steady_clock;

// Keeps the microphone from sending what the speakers just played: while the
// other side is loud, a microphone chunk passes only when it is clearly
// louder than the echo (which then opens a hold for the user's own speech).
class EchoGate {
public:
    static constexpr float kLoud = 0.02f;
    static constexpr float kOwnVoice = 0.06f;
    static constexpr std::chrono::milliseconds kEchoWindow{250};
    static constexpr std::chrono::milliseconds kHold{700};

    // Whether a chunk of the channel with peak p passes at `now`.
    bool admit(Channel channel, float p, MonoClock::time_point now);

    float speaker_level() const { return speaker_level_; }

private:
    std::optional<MonoClock::time_point> last_loud_at_;
    std::optional<MonoClock::time_point> hold_until_;
    float speaker_level_ = 0.0f;
};

// The one gate of a session, shared by both pipelines.
struct SharedEchoGate {
    std::mutex mutex;
    EchoGate gate;
};

// The flags a session shares with both of its pipelines.
struct SessionFlags {
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> continuous = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedEchoGate> echo = std::make_shared<SharedEchoGate>();
};

// One closed segment waiting for recognition.
struct LocalJob {
    std::vector<float> samples;  // 16 kHz mono
    uint64_t t_start = 0;
    uint64_t t_end = 0;
};

class LocalWorker;

class ChannelSink final : public AudioSink {
public:
    static constexpr std::size_t kFrameSamples = 320;  // 20 ms at 16 kHz: 640 bytes of PCM
    static constexpr uint64_t kFrameMs = 20;
    static constexpr std::chrono::milliseconds kLevelEvery{100};
    // A full queue drops a frame every 20 ms: the first drop is logged at
    // once, later ones at most this often, as a count.
    static constexpr std::chrono::seconds kDropLogEvery{1};

    // With the voice-activity detector from default_vad().
    ChannelSink(Channel channel, uint32_t end_silence_ms, rt::Sender<v1::ClientMessage> outbound,
                std::shared_ptr<EventListener> listener);
    // With the given detector (tests, benchmarks).
    ChannelSink(Channel channel, std::unique_ptr<Vad> vad, uint32_t end_silence_ms,
                rt::Sender<v1::ClientMessage> outbound, std::shared_ptr<EventListener> listener);
    ~ChannelSink() override;
    ChannelSink(const ChannelSink&) = delete;
    ChannelSink& operator=(const ChannelSink&) = delete;

    // Adds on-device recognition: closed segments become jobs for a thread
    // of this channel. Without a recognizer nothing changes. An empty
    // language counts as absent. Fails only when the thread cannot start.
    Status with_local_stt(std::shared_ptr<SpeechRecognizer> recognizer, std::optional<std::string> language);

    // Joins the session: its paused and continuous flags and its echo gate.
    void share(const SessionFlags& flags);

    // The clock for levels and the echo gate (tests inject one); the real
    // clock by default.
    void set_clock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }

    void push(AudioChunk chunk) override;

    Channel channel() const { return channel_; }
    std::string_view vad_name() const { return segmenter_.vad_name(); }

private:
    void handle(SegmentEvent event);
    void flush_frames(bool final);
    void send(v1::ClientMessage message);
    void note_drop(const char* error);
    void log_drops(const char* error);
    void finish();
    void close_open_segment();
    static float peak_of(const std::vector<float>& x);

    Channel channel_;
    Segmenter segmenter_;
    Resampler resampler_;
    std::vector<float> frame_buf_;
    std::vector<float> local_buf_;
    std::optional<MonoClock::time_point> last_level_at_;
    std::optional<MonoClock::time_point> last_drop_log_at_;
    uint64_t drops_unlogged_ = 0;
    const char* last_drop_error_ = "";
    rt::Sender<v1::ClientMessage> outbound_;
    std::shared_ptr<std::atomic<bool>> continuous_;
    std::shared_ptr<std::atomic<bool>> paused_;
    std::shared_ptr<SharedEchoGate> echo_;
    std::shared_ptr<EventListener> listener_;
    std::unique_ptr<LocalWorker> local_worker_;
    std::shared_ptr<Clock> clock_ = real_clock();
    uint64_t frame_t_ms_ = 0;
    uint32_t seq_ = 0;
    float peak_ = 0.0f;
    bool segmenting_ = true;  // the route the previous chunk took
};

}  // namespace lorva::engine
