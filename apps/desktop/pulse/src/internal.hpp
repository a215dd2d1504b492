// Shared by the files of the libpulse layer; not part of its interface.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <mutex>
#include <string>

#include "lorva/pulse/pulse.hpp"

namespace lorva::pulse {

// Holds the main-loop lock for a scope. Never taken on the main-loop thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

enum class WaitOutcome : uint8_t { Done, Broken, TimedOut };

// With the main loop locked: waits until `done` holds, `broken` holds or the
// deadline passes. Callbacks that change what the predicates read must call
// pa_threaded_mainloop_signal.
WaitOutcome wait_locked(pa_threaded_mainloop* loop, pa_context* context, Deadline deadline,
                        const std::function<bool()>& done, const std::function<bool()>& broken);

// The failure of the last call on `context`, as an error of the layer.
Error context_error(pa_context* context, std::string_view step);
Error timeout_error(std::string_view step);
Error interrupted_error(std::string_view step);

struct Connection::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool was_ready = false;    // main-loop lock
    bool failure_told = false;  // main-loop lock
    bool interrupted = false;   // main-loop lock
    FailureCallback on_failure;  // main-loop lock
    ChangeCallback on_change;    // main-loop lock

    bool context_good() const;  // main-loop lock
    // Good and not interrupted: a blocking call may go on waiting.
    bool usable() const;  // main-loop lock
};

// What record and playback streams share: the stream, its state and how it
// reports a failure after it was up.
struct StreamCore {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;  // null once closed
    FailureCallback on_failure;
    std::string device;
    bool ready = false;         // main-loop lock
    bool failure_told = false;  // main-loop lock

    void close_locked();
    bool healthy_locked() const;
};

// The state callback of every stream; `userdata` is its StreamCore.
void on_stream_state(pa_stream* stream, void* userdata);

// With the main loop locked: connects nothing itself, but waits until the
// stream `core` has been connected to runs, failing on the stream's or the
// connection's failure, an interruption or the deadline.
Status wait_stream_ready(Connection::Impl& connection, StreamCore& core, std::string_view step, Deadline deadline);

struct RecordStream::Impl : StreamCore {
    DataCallback on_data;
    uint32_t fragment_bytes = 0;
};

struct PlaybackStream::Impl : StreamCore {
    FillCallback fill;
    std::size_t frame_bytes = 0;
};

}  // namespace lorva::pulse
