// A small layer over libpulse's asynchronous API: one threaded main loop and
// context per `Connection`, record and playback streams on it, server/sink/
// source queries and change subscriptions.
//
// Every blocking call takes a deadline and also returns as soon as the context
// (or the stream it waits for) fails, so no call can hang on a dead server.
// Blocking calls may come from any thread except the connection's own main-loop
// thread; callbacks run on that thread with the main loop locked and must
// neither block nor call back into the connection or its streams.
//
// Works the same against PulseAudio and PipeWire's pipewire-pulse.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorva::pulse {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_in(std::chrono::milliseconds timeout) { return std::chrono::steady_clock::now() + timeout; }

enum class ErrorKind : uint8_t {
    Refused,  // the server does not let us in or does not let us record
    Timeout,  // no answer before the deadline
    Failed,   // anything else: no server, connection lost, no such device
};

struct Error {
    ErrorKind kind = ErrorKind::Failed;
    std::string text;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

struct ServerInfo {
    std::string server_name;
    std::string server_version;
    std::string default_sink;    // empty when the server has none
    std::string default_source;  // empty when the server has none
};

struct SampleSpec {
    uint32_t rate_hz = 0;
    uint8_t channels = 0;
    std::string format;  // libpulse's name, e.g. "float32le", "s16le"
};

struct SinkInfo {
    uint32_t index = 0;  // 0 is a valid index
    std::string name;
    std::string description;
    std::string monitor_source;  // name of the source that records what the sink plays
    SampleSpec spec;
};

struct SourceInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;
    std::optional<uint32_t> monitor_of_sink;  // set for a sink's monitor
    bool running = false;                     // some stream is recording from it
    SampleSpec spec;
};

enum class Facility : uint8_t { Sink, Source, SinkInput, SourceOutput, Module, Client, Server, Card, Other };
enum class Change : uint8_t { New, Changed, Removed };

struct ChangeEvent {
    Facility facility = Facility::Other;
    Change change = Change::Changed;
    uint32_t index = 0;
};

// Which facilities a subscription reports.
struct Subscription {
    bool sinks = false;
    bool sources = false;
    bool server = false;  // default sink or source changed
    bool modules = false;
};

enum class SampleFormat : uint8_t { Float32, S16, S32 };  // native endianness

struct RecordOptions {
    std::string device;  // source name; empty for the server's default source
    std::string stream_name = "record";
    uint32_t rate_hz = 48000;
    uint8_t channels = 1;
    SampleFormat format = SampleFormat::Float32;
    // Size of the chunks the server hands over; its own default is seconds.
    std::chrono::milliseconds fragment{20};
    // Bound to `device`: when the device goes away the stream fails instead of
    // being moved elsewhere by the server.
    bool pinned = true;
};

struct PlayOptions {
    std::string device;  // sink name; empty for the server's default sink
    std::string stream_name = "playback";
    uint32_t rate_hz = 48000;
    uint8_t channels = 2;  // samples are 32-bit float, native endianness
    // How far ahead of the sound card the server keeps the stream filled.
    std::chrono::milliseconds buffer{50};
};

// Called with each chunk of recorded bytes (whole frames), on the main-loop
// thread. The bytes are valid only during the call.
using DataCallback = std::function<void(const void* data, std::size_t bytes)>;
// Called once, on the main-loop thread, when a stream or the connection fails
// after it was up (device removed, stream killed, server gone).
using FailureCallback = std::function<void(const std::string& reason)>;
using ChangeCallback = std::function<void(const ChangeEvent&)>;
// Fills `frames` frames of interleaved float samples (every one of them) for
// a playback stream, on the main-loop thread.
using FillCallback = std::function<void(float* samples, std::size_t frames)>;

// The source that records the user's microphone: the first one in the
// server's order whose description is `wanted` (exact, case-sensitive), else
// the server's default. A sink's monitor is never a microphone: it carries the
// other side of the call, not the user. Pointers are into `sources`.
struct InputChoice {
    const SourceInfo* chosen = nullptr;         // none: nothing to record
    const SourceInfo* default_input = nullptr;  // the default source unless it is a monitor
    bool wanted_missing = false;                // `wanted` was given and no input has it
};
InputChoice choose_input(const std::vector<SourceInfo>& sources, std::string_view default_source,
                         const std::optional<std::string>& wanted);

class Connection;

// A record stream. Destroying it (or `close`) disconnects it; after that no
// callback of it runs any more. Must be destroyed before its connection.
class RecordStream {
public:
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    void close();
    bool healthy() const;
    const std::string& device() const;  // the source the server connected us to
    uint32_t fragment_bytes() const;    // the fragment size the server granted

    struct Impl;

private:
    friend class Connection;
    explicit RecordStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A playback stream: asks its fill callback for audio until it is destroyed
// (or `close`d). Must be destroyed before its connection.
class PlaybackStream {
public:
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    void close();
    bool healthy() const;
    const std::string& device() const;  // the sink the server connected us to

    struct Impl;

private:
    friend class Connection;
    explicit PlaybackStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class Connection {
public:
    // Connects to the server of the environment (PULSE_SERVER or the user's
    // own); never starts a server.
    static Result<std::unique_ptr<Connection>> open(std::string_view client_name, Deadline deadline);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool healthy() const;

    // Makes every blocking call on this connection, the ones waiting now and
    // any later one, return at once with a Failed "…: interrupted" error. For
    // an owner that is closing and must not sit out another thread's deadline.
    // Any thread but the main-loop thread.
    void interrupt();

    // Installed before anything else runs on the connection; replaces the
    // earlier one.
    void on_failure(FailureCallback callback);

    Result<ServerInfo> server_info(Deadline deadline);
    Result<std::vector<SinkInfo>> sinks(Deadline deadline);
    Result<std::vector<SourceInfo>> sources(Deadline deadline);
    Result<SinkInfo> sink(std::string_view name, Deadline deadline);
    Result<SourceInfo> source(std::string_view name, Deadline deadline);

    // Reports changes of the chosen facilities until the connection closes.
    // One subscription per connection; a second call replaces the first.
    Status subscribe(Subscription what, ChangeCallback callback, Deadline deadline);

    // Connects a record stream and waits until it runs. `on_data` and
    // `on_failure` run on the main-loop thread.
    Result<std::unique_ptr<RecordStream>> record(const RecordOptions& options, DataCallback on_data,
                                                 FailureCallback on_failure, Deadline deadline);

    // Connects a playback stream and waits until it runs; from then on the
    // server pulls audio through `fill`. `fill` and `on_failure` run on the
    // main-loop thread.
    Result<std::unique_ptr<PlaybackStream>> play(const PlayOptions& options, FillCallback fill,
                                                 FailureCallback on_failure, Deadline deadline);

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lorva::pulse
