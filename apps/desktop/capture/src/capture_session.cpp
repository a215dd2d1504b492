/*
 * Records the monitor of the default output and passes the samples to one callback, moving to
 * another monitor when the default output changes. start() connects, opens the stream, subscribes
 * to server changes and only then spawns the follower thread. A change event just raises a flag;
 * the follower wakes, asks for the default output and swaps the stream. `stopped_`, under
 * `state_lock_`, is the gate between the sample path and both stop() and broken(): once it is set,
 * deliver() drops what arrives. stop() ends the follower first, then the stream, then the
 * connection, since each uses the next.
 */
#include "capture_session.hpp"

#include <cstring>

#include "lorva/log.hpp"
#include "lorva/thread.hpp"

namespace lorva::capture {
namespace {

constexpr std::string_view kTarget = "capture";
// Requested from the server in open_stream() and reported to the callback in deliver(), so the two
// agree.
constexpr uint32_t kRateHz = 48000;

// "15.0": seconds with one decimal, as the module's messages write time-outs.
std::string seconds_text(std::chrono::milliseconds timeout) {
    // Works in whole tenths and truncates: 15000 ms is 150 tenths, "15.0"; 3250 ms is 32 tenths,
    // "3.2".
    auto tenths = timeout.count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

// Only a refusal keeps its own code; a time-out counts as an ordinary failure.
int32_t code_of(const pulse::Error& error) { return error.kind == pulse::ErrorKind::Refused ? kRefused : kFailed; }

CaptureSession::CaptureSession(lorva_capture_sample_fn callback, void* user, std::chrono::milliseconds follow_timeout)
    : callback_(callback), user_(user), follow_timeout_(follow_timeout) {}

// The stream and connection callbacks hold `this`, so they must be gone before the members are.
// This also cleans up after a start() that failed halfway.
CaptureSession::~CaptureSession() { stop(); }

// Leaves `stream_` untouched, so that the caller decides when the new stream replaces the old one.
pulse::Result<std::unique_ptr<pulse::RecordStream>> CaptureSession::open_stream(const std::string& monitor,
                                                                               pulse::Deadline deadline) {
    pulse::RecordOptions options;
    options.device = monitor;
    options.stream_name = "Lorva system audio";
    options.rate_hz = kRateHz;
    options.channels = 1;
    return connection_->record(
        options, [this](const void* data, std::size_t bytes) { deliver(data, bytes); },
        [this](const std::string& reason) { broken(reason); }, deadline);
}

// One deadline covers every step: time spent connecting is no longer available for opening the
// stream.
int32_t CaptureSession::start(std::chrono::milliseconds timeout) {
    auto deadline = pulse::deadline_in(timeout);
    auto connection = pulse::Connection::open("Lorva", deadline);
    if (!connection) {
        log::error(kTarget, "sound server connection failed", {{"error", connection.error().text}});
        return code_of(connection.error());
    }
    connection_ = std::move(*connection);
    // Registered before the first query, so a connection lost during the rest of start() is
    // recorded too.
    connection_->on_failure([this](const std::string& reason) { broken(reason); });

    auto server = connection_->server_info(deadline);
    std::string sink = server ? server->default_sink : std::string();
    auto output = sink.empty() ? pulse::Result<pulse::SinkInfo>(std::unexpected(pulse::Error{}))
                               : connection_->sink(sink, deadline);
    if (!output || output->monitor_source.empty()) {
        log::error(kTarget, "no default output reported by the sound server");
        return kFailed;
    }

    auto stream = open_stream(output->monitor_source, deadline);
    if (!stream) {
        if (stream.error().kind == pulse::ErrorKind::Timeout)
            log::error(kTarget, "record stream timed out after " + seconds_text(timeout) + "s; stopping stray stream");
        else
            log::error(kTarget, "record stream failed", {{"error", stream.error().text}});
        return code_of(stream.error());
    }
    {
        std::lock_guard lock(stream_lock_);
        stream_ = std::move(*stream);
        sink_ = sink;
    }

    auto subscribed = connection_->subscribe(
        pulse::Subscription{.server = true},
        [this](const pulse::ChangeEvent&) {
            {
                std::lock_guard lock(follow_lock_);
                default_may_have_changed_ = true;
            }
            follow_wake_.notify_all();
        },
        deadline);
    // Not fatal: recording goes on with the output already open.
    if (!subscribed) log::warn(kTarget, "cannot follow the default output", {{"error", subscribed.error().text}});
    {
        // The default may have moved between our query and the subscription.
        std::lock_guard lock(follow_lock_);
        default_may_have_changed_ = true;
    }
    // Spawned last, so a start() that returned early has no follower to join.
    follower_ = spawn_named("lorva-capture-follow", [this](std::stop_token stop) { follow_default_output(stop); });
    return kOk;
}

void CaptureSession::stop() {
    {
        // deliver() holds this lock during the callback. Taking it therefore waits for a running
        // callback, and later deliveries see `stopped_`.
        std::lock_guard lock(state_lock_);
        stopped_ = true;
    }
    // False after a failed start and on a second stop, which makes repeated calls harmless. The
    // join must precede the resets below, because the follower uses both the connection and the
    // stream.
    if (follower_.joinable()) {
        follower_.request_stop();
        follow_wake_.notify_all();
        // A follower waiting on a slow server would hold this stop for its
        // whole deadline; the connection is closed next anyway.
        connection_->interrupt();
        follower_.join();
    }
    // Moved out under the lock but closed after it is released.
    std::unique_ptr<pulse::RecordStream> stream;
    {
        std::lock_guard lock(stream_lock_);
        stream = std::move(stream_);
    }
    stream.reset();
    connection_.reset();
}

bool CaptureSession::system_stopped() const {
    std::lock_guard lock(state_lock_);
    return system_stopped_;
}

// With one channel a frame is one float. An incomplete float at the end is dropped: 1922 bytes
// give 480 frames and leave 2 bytes.
void CaptureSession::deliver(const void* data, std::size_t bytes) {
    auto frames = static_cast<intptr_t>(bytes / sizeof(float));
    if (frames <= 0) return;
    const float* samples = static_cast<const float*>(data);
    // Reading floats through a misaligned pointer is undefined, so such a block is copied first.
    // The buffer is reused from call to call.
    if (reinterpret_cast<uintptr_t>(data) % alignof(float) != 0) {
        aligned_.resize(static_cast<std::size_t>(frames));
        std::memcpy(aligned_.data(), data, static_cast<std::size_t>(frames) * sizeof(float));
        samples = aligned_.data();
    }
    // Held across the callback. The mutex is not recursive, so a callback that called stop() would
    // block on itself.
    std::lock_guard lock(state_lock_);
    if (stopped_) return;
    callback_(samples, frames, kRateHz, 1, user_);
}

// Setting both flags ends delivery and lets system_stopped() tell a failure from an ordinary stop.
// The stream and connection stay until stop().
void CaptureSession::broken(const std::string& reason) {
    log::error(kTarget, "stream stopped with error: " + reason);
    std::lock_guard lock(state_lock_);
    stopped_ = true;
    system_stopped_ = true;
}

void CaptureSession::follow_default_output(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(follow_lock_);
            // False only when a stop is requested and no change is pending. With a change pending
            // the loop goes on, and follow_once() returns at its `stopped_` check.
            if (!follow_wake_.wait(lock, stop, [&] { return default_may_have_changed_; })) return;
            // Cleared before the move, so a change arriving meanwhile causes another pass. Several
            // changes before this point are handled by one.
            default_may_have_changed_ = false;
        }
        follow_once(stop);
    }
}

void CaptureSession::follow_once(std::stop_token stop) {
    {
        std::lock_guard lock(state_lock_);
        if (stopped_) return;
    }
    auto deadline = pulse::deadline_in(follow_timeout_);
    auto server = connection_->server_info(deadline);
    if (!server || server->default_sink.empty()) return;  // a lost server shows through `broken`
    {
        std::lock_guard lock(stream_lock_);
        // Server events also report other changes, and start() raises the flag itself; the same
        // output needs no new stream.
        if (server->default_sink == sink_) return;
    }
    auto output = connection_->sink(server->default_sink, deadline);
    // The new stream is opened while the old one still records, and the old one is closed only
    // after the swap. A failed output lookup passes its error on to the check below.
    auto stream = output ? open_stream(output->monitor_source, deadline)
                         : pulse::Result<std::unique_ptr<pulse::RecordStream>>(std::unexpected(output.error()));
    // stop() interrupts the connection, so an error here may be its doing. A stream that did open
    // is closed on return.
    if (stop.stop_requested()) return;  // cut short by stop, not a failure
    if (!stream) {
        // Still recording the old output would be a silent failure: report it.
        broken("cannot follow the default output: " + stream.error().text);
        return;
    }
    std::unique_ptr<pulse::RecordStream> old;
    {
        std::lock_guard lock(stream_lock_);
        old = std::move(stream_);
        stream_ = std::move(*stream);
        sink_ = server->default_sink;
    }
    log::info(kTarget, "following the default output", {{"sink", server->default_sink}});
    old.reset();
}

}  // namespace lorva::capture
