/*
 * Opens float playback streams on a connection and keeps them filled. `play` sets up the stream
 * and its callbacks under the loop lock, then waits until it runs. From there the main-loop thread
 * calls `on_writable` whenever the server wants audio, and that passes the server's own buffer to
 * the fill callback. Closing takes the same lock, so it cannot cut into a fill that is under way.
 */
#include <algorithm>
#include <string>

#include "internal.hpp"

namespace lorva::pulse {
namespace {

// The server asks for `wanted` bytes; everything it asks for is filled, in
// buffers the server lends (no copy).
void on_writable(pa_stream* stream, size_t wanted, void* userdata) {
    auto* impl = static_cast<PlaybackStream::Impl*>(userdata);
    while (wanted >= impl->frame_bytes) {
        void* data = nullptr;
        // In and out: the server may lend less than was asked, hence the outer loop. If 1000 of
        // 1920 wanted bytes are lent at 8 bytes a frame, 125 frames are written and 920 bytes
        // remain for the next turn.
        size_t bytes = wanted;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
        const size_t frames = bytes / impl->frame_bytes;
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        impl->fill(static_cast<float*>(data), frames);
        if (pa_stream_write(stream, data, frames * impl->frame_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        // The `min` keeps the unsigned count from wrapping if more was written than wanted.
        wanted -= std::min(wanted, frames * impl->frame_bytes);
    }
}

}  // namespace

PlaybackStream::PlaybackStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PlaybackStream::~PlaybackStream() { close(); }

void PlaybackStream::close() {
    // `impl_` is kept after closing, so `device` still works, and the destructor comes through
    // here a second time.
    if (!impl_) return;
    LoopLock lock(impl_->loop);
    impl_->close_locked();
}

bool PlaybackStream::healthy() const {
    LoopLock lock(impl_->loop);
    return impl_->healthy_locked();
}

const std::string& PlaybackStream::device() const { return impl_->device; }

Result<std::unique_ptr<PlaybackStream>> Connection::play(const PlayOptions& options, FillCallback fill,
                                                         FailureCallback on_failure, Deadline deadline) {
    if (!fill) return std::unexpected(Error{ErrorKind::Failed, "play: no fill callback"});
    auto impl = std::make_unique<PlaybackStream::Impl>();
    impl->loop = impl_->loop;
    impl->context = impl_->context;
    impl->fill = std::move(fill);
    impl->on_failure = std::move(on_failure);
    // From here each error return closes the stream through its destructor.
    std::unique_ptr<PlaybackStream> stream(new PlaybackStream(std::move(impl)));
    PlaybackStream::Impl& self = *stream->impl_;

    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, options.rate_hz, options.channels};
    if (!pa_sample_spec_valid(&sample_format)) return std::unexpected(Error{ErrorKind::Failed, "play: invalid sample format"});
    // Set before the write callback is installed, since `on_writable` divides by it.
    self.frame_bytes = pa_frame_size(&sample_format);

    LoopLock lock(self.loop);
    if (impl_->interrupted) return std::unexpected(interrupted_error("play"));
    if (!impl_->context_good()) return std::unexpected(context_error(self.context, "play"));
    self.stream = pa_stream_new(self.context, options.stream_name.c_str(), &sample_format, nullptr);
    if (!self.stream) return std::unexpected(context_error(self.context, "play"));
    // The callback casts `userdata` back to `StreamCore*`, so exactly that pointer type must go
    // in; `on_writable` expects the full `Impl`.
    pa_stream_set_state_callback(self.stream, on_stream_state, static_cast<StreamCore*>(&self));
    pa_stream_set_write_callback(self.stream, on_writable, &self);

    auto buffer_us = static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(options.buffer).count());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // The default 50 ms at 48000 Hz stereo is 2400 frames of 8 bytes, 19200 bytes. The fields set
    // to -1 are left to the server.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(buffer_us, &sample_format));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // Without ADJUST_LATENCY the server would buffer seconds ahead, and a
    // short sound would still be queued when its stream is closed.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const char* device = options.device.empty() ? nullptr : options.device.c_str();
    if (pa_stream_connect_playback(self.stream, device, &attr, flags, nullptr, nullptr) < 0)
        return std::unexpected(context_error(self.context, "play"));

    // The wait releases the lock while asleep, so `fill` may already run before `play` returns.
    if (auto ready = wait_stream_ready(*impl_, self, "play", deadline); !ready) return std::unexpected(ready.error());
    return stream;
}

}  // namespace lorva::pulse
