/*
 * Runs one streaming session at a time. start_session() spawns the websocket client, gives each
 * attached source a ChannelSink that feeds the client's outbound queue, and has a listener task
 * turn the client's states and messages into events. Server messages go from the client's queue
 * through a relay to that task. The URL, languages, listener and recognizer are kept for the next
 * start, while pausing and features reach only a session already running. One mutex serializes the
 * public calls except is_running().
 */
#include "lorva/core/engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "listener_task.hpp"
#include "session_url.hpp"
#include "lorva/core/channel_sink.hpp"
#include "lorva/core/rt/runtime.hpp"
#include "lorva/core/vad.hpp"
#include "lorva/core/ws.hpp"
#include "lorva/log.hpp"

namespace lorva::engine {

namespace {

constexpr const char* kLog = "engine";

// The pointers in flags are shared: set_paused() writes paused, the listener task writes
// continuous, and the sinks read them as chunks arrive.
struct Session {
    rt::Sender<v1::ClientMessage> outbound;
    rt::WatchReceiver<ws::ConnState> state;
    rt::WatchSender<bool> shutdown;
    std::shared_ptr<ListenerTaskControl> listener_task;
    SessionFlags flags;

    // Silences the listener task (its Stopped for the closing client would
    // otherwise race the caller's), then tells the client to finish; what
    // the client still sends is its own affair.
    void end() {
        listener_task->abort();
        if (shutdown.is_watched()) shutdown.set(true);
    }
};

auto log_abnormal_end(const char* task) {
    return [task](std::exception_ptr error) {
        if (error) log::error(kLog, "engine task ended abnormally", {{"task", task}});
    };
}

}  // namespace

struct Engine::Inner {
    // Declared first so that it goes last: everything below may hold ends
    // of queues served by its workers.
    rt::Runtime runtime;
    // Guards the fields below, apart from the atomic running. It is not recursive, so code that
    // already holds it calls send_control_locked() rather than send_control().
    mutable std::mutex mutex;
    EngineConfig config;
    StreamTimings timings;
    std::shared_ptr<Clock> clock;
    std::unordered_map<Channel, std::unique_ptr<AudioSource>> sources;
    std::shared_ptr<EventListener> listener;
    std::optional<Session> session;
    // Whether `session` is set, readable without the lock: a stop may hold
    // the lock for as long as queued on-device recognitions take.
    std::atomic<bool> running{false};
    std::shared_ptr<SpeechRecognizer> local_stt;
};

EngineConfig EngineConfig::from(const Config& config) {
    EngineConfig out;
    out.onnxruntime = config.onnxruntime.value_or("");
    out.extra_ca_file = config.extra_roots_file();
    return out;
}

Engine::Engine(EngineConfig config, StreamTimings timings, std::shared_ptr<Clock> clock)
    : inner_(std::make_unique<Inner>()) {
    inner_->config = std::move(config);
    inner_->timings = timings;
    inner_->clock = clock ? std::move(clock) : real_clock();
}

// An idle engine skips stop_session(), which would report a Stopped. Sources go before the runtime
// stops because their sinks may hold ends of queues its workers serve.
Engine::~Engine() {
    if (is_running()) stop_session();
    {
        std::lock_guard lock(inner_->mutex);
        inner_->sources.clear();
    }
    inner_->runtime.stop();
}

// A running session keeps the listener it started with in its sinks and listener task; the new one
// gets the Stopped from stop_session() and the events of later sessions.
void Engine::set_listener(std::shared_ptr<EventListener> listener) {
    std::lock_guard lock(inner_->mutex);
    inner_->listener = std::move(listener);
}

// Only start_session() starts sources, so one attached during a session stays idle until the next.
void Engine::attach_source(Channel channel, std::unique_ptr<AudioSource> source) {
    std::lock_guard lock(inner_->mutex);
    inner_->sources[channel] = std::move(source);
}

void Engine::set_ws_url(std::string url) {
    std::lock_guard lock(inner_->mutex);
    inner_->config.ws_url = std::move(url);
}

// The languages are stored for the next Hello and also sent to a running session. A local
// recognizer in use keeps the source language it was given at the start.
void Engine::set_language(std::optional<std::string> source, std::string target) {
    std::lock_guard lock(inner_->mutex);
    inner_->config.source_lang = source;
    inner_->config.target_lang = target;
    if (inner_->session) send_control_locked(*inner_, v1::Control{v1::Langs{std::move(source), std::move(target)}});
}

// Takes effect at the next start; the sinks of a running session were given the earlier
// recognizer.
void Engine::set_local_stt(std::shared_ptr<SpeechRecognizer> recognizer) {
    std::shared_ptr<SpeechRecognizer> previous;
    {
        std::lock_guard lock(inner_->mutex);
        previous = std::exchange(inner_->local_stt, std::move(recognizer));
    }
    // A recognizer is released outside the lock: unloading a model is slow.
}

// The last field has the opposite sense of prompter_auto, so true goes out as false. Nothing is
// stored: without a session the call has no effect.
void Engine::set_features(bool translation, bool prompter, bool prompter_auto) {
    send_control(v1::Control{v1::SetFeatures{translation, prompter, !prompter_auto}});
}

void Engine::set_paused(bool paused) {
    std::lock_guard lock(inner_->mutex);
    if (inner_->session) inner_->session->flags.paused->store(paused, std::memory_order_relaxed);
}

// The flag is set first so that the sinks hold back new chunks before Pause joins the outbound
// queue they share.
void Engine::pause() {
    set_paused(true);
    send_control(v1::Control{v1::Pause{true}});
}

void Engine::resume() {
    set_paused(false);
    send_control(v1::Control{v1::Resume{true}});
}

void Engine::request_suggestion(std::optional<std::string> hint) {
    send_control(v1::Control{v1::RequestSuggestion{std::move(hint), std::nullopt}});
}

void Engine::regenerate(std::string suggestion_id, int32_t mode) {
    send_control(v1::Control{v1::Regenerate{std::move(suggestion_id), mode}});
}

void Engine::send_control(v1::Control control) {
    std::lock_guard lock(inner_->mutex);
    send_control_locked(*inner_, std::move(control));
}

// The caller must hold the mutex, which keeps the session in place during the send.
void Engine::send_control_locked(Inner& inner, v1::Control control) {
    if (!inner.session) return;
    // Full or closed: dropped without a word, like any control without a session.
    (void)inner.session->outbound.try_send(v1::ClientMessage{std::move(control)});
}

bool Engine::is_running() const { return inner_->running.load(); }

// Fails when a session exists. A source or recognizer that fails to start undoes the whole start
// and leaves session unset, so another attempt can follow.
Status Engine::start_session(std::string_view meeting_id, std::string_view token) {
    std::lock_guard lock(inner_->mutex);
    Inner& inner = *inner_;
    if (inner.session) return fail("session already running");

    const EngineConfig config = inner.config;
    const std::shared_ptr<SpeechRecognizer> recognizer = inner.local_stt;
    const std::shared_ptr<EventListener> listener = inner.listener;

    v1::Hello hello;
    hello.meeting_id = std::string(meeting_id);
    hello.client_version = config.client_version;
    hello.features = v1::HelloFeatures{recognizer != nullptr, false};
    hello.langs = v1::Langs{config.source_lang, config.target_lang};

    engine::emit(listener, event::State{SessionState::Connecting});

    ws::WsConfig ws_config;
    ws_config.url = session_url(config.ws_url, token);
    ws_config.hello = std::move(hello);
    ws_config.timings = inner.timings;
    ws_config.extra_ca_file = config.extra_ca_file;
    auto executor = inner.runtime.executor();
    ws::WsHandle handle = ws::spawn(executor, std::move(ws_config));

    // The relay drains the client from now on, and up to kRelayCapacity messages wait here until
    // the listener task is spawned at the end.
    auto [relay_tx, relay_rx] = rt::make_queue<v1::ServerMessage>(executor, kRelayCapacity);
    boost::asio::co_spawn(boost::asio::make_strand(executor),
                          relay_task(std::move(handle.inbound), std::move(relay_tx)), log_abnormal_end("relay"));

    Session session{handle.outbound, handle.state, std::move(handle.shutdown),
                    std::make_shared<ListenerTaskControl>(), SessionFlags{}};

    std::vector<AudioSource*> started;
    for (auto& [channel, source] : inner.sources) {
        auto sink = std::make_unique<ChannelSink>(channel, default_vad(config.onnxruntime), config.end_silence_ms,
                                                  handle.outbound, listener);
        sink->set_clock(inner.clock);
        Status ready = sink->with_local_stt(recognizer, config.source_lang);
        if (ready) {
            sink->share(session.flags);
            ready = source->start(std::move(sink));
        }
        if (!ready) {
            // A sink that start() took is already gone from here; one whose with_local_stt()
            // failed is destroyed now. If the second of two sources fails, started holds just the
            // first, and that one is stopped.
            sink.reset();
            for (AudioSource* s : started) s->stop();
            session.end();
            log::warn(kLog, "session start rolled back", {{"channel", channel_name(channel)}, {"error", ready.error()}});
            return fail(ready.error());
        }
        started.push_back(source.get());
    }
    // The listener task starts only once the session stands, so that a
    // rolled-back start reports nothing after its Connecting; states and
    // messages wait for it in their signal and queue meanwhile.
    boost::asio::co_spawn(boost::asio::make_strand(executor),
                          listener_task(listener, session.state, std::move(relay_rx), session.flags.continuous,
                                        session.listener_task),
                          log_abnormal_end("listener"));
    inner.session = std::move(session);
    inner.running.store(true);
    return {};
}

// Sources stop before the client is told to finish, so what their sinks still send can reach the
// outbound queue. Stopped is emitted here because end() has silenced the listener task, and it
// comes even when no session was set.
void Engine::stop_session() {
    std::lock_guard lock(inner_->mutex);
    Inner& inner = *inner_;
    // A session being stopped no longer counts as running.
    inner.running.store(false);
    for (auto& [channel, source] : inner.sources) source->stop();
    if (inner.session) {
        inner.session->end();
        inner.session.reset();
    }
    engine::emit(inner.listener, event::State{SessionState::Stopped});
}

}  // namespace lorva::engine
