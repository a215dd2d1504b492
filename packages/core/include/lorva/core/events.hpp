// The seam between the engine and the application: the events the engine
// reports and the listener that receives them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "lorva/core/audio.hpp"
#include "lorva/core/protocol.hpp"

namespace lorva {

// The engine's connection state; the streaming client's state value + 1.
enum class SessionState : uint8_t {
    Idle = 0,          // never produced by the engine
    Connecting = 1,    // at start_session
    Live = 2,          // the client is connected
    Reconnecting = 3,  // the client lost the connection and retries
    Stopped = 4,       // the client closed, and at every stop_session
};

namespace event {

struct State {
    SessionState state = SessionState::Idle;
    bool operator==(const State&) const = default;
};

// Times are on the segmenter's clock, in milliseconds.
struct SegmentClosed {
    uint64_t t_start = 0;
    uint64_t t_end = 0;
    Channel channel = Channel::Speaker;
    bool operator==(const SegmentClosed&) const = default;
};

struct Level {
    float level = 0.0f;  // 0.0 to 1.0
    Channel channel = Channel::Speaker;
    bool operator==(const Level&) const = default;
};

struct LocalTranscribed {
    std::string text;
    uint64_t t_start = 0;
    uint64_t t_end = 0;
    double elapsed_ms = 0.0;
    Channel channel = Channel::Speaker;
    bool operator==(const LocalTranscribed&) const = default;
};

}  // namespace event

// The ten events, in this order; the first six carry the service's message
// as received.
using Event = std::variant<v1::Transcript, v1::Translation, v1::Suggestion, v1::Quota, v1::Error, v1::Latency,
                           event::State, event::SegmentClosed, event::Level, event::LocalTranscribed>;

// Receives engine events. Called from several threads, possibly at once:
// the caller of start/stop_session (while the engine lock is held), a
// "lorva-core" worker, capture threads and recognition threads. It must never
// call back into the engine.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void on_event(Event event) = 0;
};

namespace engine {

// Hands the event to the registered listener on this thread, or drops it
// when no listener is registered.
void emit(const std::shared_ptr<EventListener>& listener, Event event);

}  // namespace engine
}  // namespace lorva
