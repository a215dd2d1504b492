// The speech engine's entry point: capture sources in, events out.
//
// The engine owns its run time (two "lorva-core" workers), the capture
// sources attached to it and at most one session: the streaming client, the
// tasks that turn the client's output into events, and one channel pipeline
// per attached source. Everything it has to tell the application arrives as
// an Event at the one registered listener.
//
// Threads: every operation but is_running takes the engine lock for its
// whole duration; is_running reads a flag, so it answers at once while a
// stop waits for queued recognitions (a session counts as running from its
// successful start to the beginning of its stop).
// start_session and stop_session hold it while they start and stop the
// sources (which may wait for capture threads and queued recognitions) and
// while they report their state events, so the listener must never call
// back into the engine. stop_session (and so the destructor) also waits,
// under the lock, for a listener call already running on a run-time worker
// to return: a listener that waits on the thread calling stop_session (joins
// it, takes a lock that thread holds, waits for its answer) hangs that
// thread, and every later engine call with it. No operation waits on the
// network: controls are queued without waiting and dropped when the queue is
// full or no session runs. After stop_session's Stopped, the listener hears
// nothing more of that session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/clock.hpp"
#include "lorva/config.hpp"
#include "lorva/core/audio.hpp"
#include "lorva/core/events.hpp"
#include "lorva/core/protocol.hpp"
#include "lorva/core/local_stt.hpp"
#include "lorva/core/ws_timings.hpp"
#include "lorva/error.hpp"
#include "lorva/version.hpp"

namespace lorva::engine {

struct EngineConfig {
    std::string ws_url;  // streaming endpoint, without the token
    std::string client_version{kVersion};
    std::string target_lang = "ru";
    std::optional<std::string> source_lang;  // absent: detect automatically
    uint32_t end_silence_ms = 300;
    // LORVA_ONNXRUNTIME: the ONNX Runtime library for voice activity; empty:
    // the one scripts/setup fetched (lorva/core/vad.hpp).
    std::string onnxruntime;
    // LORVA_EXTRA_CA_FILE: a PEM file of roots trusted besides the system's;
    // empty: none.
    std::string extra_ca_file;

    // The process configuration's part (the ONNX Runtime library and the
    // extra roots), with the defaults above for the rest.
    static EngineConfig from(const Config& config);
};

// Connection timings of a session's streaming client, handed to it as they
// are. Tests shorten them.
using StreamTimings = ws::Timings;

class Engine {
public:
    // `clock` times the channels' levels and echo gate (the real clock when
    // null).
    explicit Engine(EngineConfig config, StreamTimings timings = {}, std::shared_ptr<Clock> clock = nullptr);
    // Stops a running session first.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A running session keeps the listener it started with.
    void set_listener(std::shared_ptr<EventListener> listener);
    // Replaces (and destroys) a source already attached to the channel.
    void attach_source(Channel channel, std::unique_ptr<AudioSource> source);
    void set_ws_url(std::string url);
    // Also sent to a running session.
    void set_language(std::optional<std::string> source, std::string target);
    // The recognizer of the next session; none turns on-device recognition off.
    void set_local_stt(std::shared_ptr<SpeechRecognizer> recognizer);
    void set_features(bool translation, bool prompter, bool prompter_auto);
    void set_paused(bool paused);
    void pause();
    void resume();
    void request_suggestion(std::optional<std::string> hint);
    void regenerate(std::string suggestion_id, int32_t mode);
    void send_control(v1::Control control);
    bool is_running() const;

    // Connects in the background; fails with "session already running" or
    // with the error of a source that could not start (after undoing the rest).
    Status start_session(std::string_view meeting_id, std::string_view token);
    // Stops every source (their last frames are queued), lets the streaming
    // client finish and reports Stopped, also without a session.
    void stop_session();

    struct Inner;

private:
    void send_control_locked(Inner& inner, v1::Control control);
    std::unique_ptr<Inner> inner_;
};

}  // namespace lorva::engine
