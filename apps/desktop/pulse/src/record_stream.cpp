/*
 * Captures audio from a PulseAudio source for a callback, and supplies the state, wait and
 * teardown steps that work on a StreamCore. Opening registers the callbacks, connects and blocks
 * until the stream is ready, broken or out of time. After that the mainloop thread pushes data
 * through the read callback, and a later loss goes once to the failure callback. Closing and
 * health checks take the loop lock.
 */
#include <string>

#include "internal.hpp"

namespace lorva::pulse {
namespace {

void on_readable(pa_stream* stream, size_t, void* userdata) {
    auto* impl = static_cast<RecordStream::Impl*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes means the buffer is empty, and an empty peek must not be followed by a drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A null pointer with a length is a hole in the stream: nothing to hand on.
        if (data && impl->on_data) impl->on_data(data, bytes);
        // Holes are dropped too: otherwise the next peek would return the same fragment and the
        // loop would not end.
        pa_stream_drop(stream);
    }
}

pa_sample_format_t format_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::S16: return PA_SAMPLE_S16NE;
        case SampleFormat::S32: return PA_SAMPLE_S32NE;
        case SampleFormat::Float32: break;
    }
    return PA_SAMPLE_FLOAT32NE;
}

}  // namespace

void on_stream_state(pa_stream* stream, void* userdata) {
    auto* core = static_cast<StreamCore*>(userdata);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) core->ready = true;
    // Only a stream that was once ready reports its loss here; a failure during the set-up comes
    // back as the error of wait_stream_ready. The flag goes up before the call, so a second bad
    // state stays silent.
    if (core->ready && !PA_STREAM_IS_GOOD(state) && !core->failure_told) {
        core->failure_told = true;
        if (core->on_failure) core->on_failure(pa_strerror(pa_context_errno(core->context)));
    }
    pa_threaded_mainloop_signal(core->loop, 0);
}

// Needs the loop lock held and the connect call made: an unconnected stream does not count as good
// and would look broken.
Status wait_stream_ready(Connection::Impl& connection, StreamCore& core, std::string_view step, Deadline deadline) {
    auto outcome = wait_locked(
        core.loop, core.context, deadline, [&] { return pa_stream_get_state(core.stream) == PA_STREAM_READY; },
        [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(core.stream)) || !connection.usable(); });
    if (outcome == WaitOutcome::TimedOut) return std::unexpected(timeout_error(step));
    if (outcome == WaitOutcome::Broken && connection.interrupted) return std::unexpected(interrupted_error(step));
    if (outcome == WaitOutcome::Broken) return std::unexpected(context_error(core.context, step));
    // When the default device was asked for, its real name is known only now.
    if (const char* name = pa_stream_get_device_name(core.stream)) core.device = name;
    return {};
}

void StreamCore::close_locked() {
    if (!stream) return;
    // Detaching comes first so that the disconnect below cannot run on_stream_state and report a
    // deliberate close as a failure.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    // The null pointer makes a second close return at the top and healthy_locked answer false.
    stream = nullptr;
}

bool StreamCore::healthy_locked() const {
    return stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && !failure_told;
}

RecordStream::RecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RecordStream::~RecordStream() { close(); }

void RecordStream::close() {
    if (!impl_) return;
    LoopLock lock(impl_->loop);
    impl_->close_locked();
}

bool RecordStream::healthy() const {
    LoopLock lock(impl_->loop);
    return impl_->healthy_locked();
}

const std::string& RecordStream::device() const { return impl_->device; }

uint32_t RecordStream::fragment_bytes() const { return impl_->fragment_bytes; }

Result<std::unique_ptr<RecordStream>> Connection::record(const RecordOptions& options, DataCallback on_data,
                                                         FailureCallback on_failure, Deadline deadline) {
    auto impl = std::make_unique<RecordStream::Impl>();
    impl->loop = impl_->loop;
    impl->context = impl_->context;
    impl->on_data = std::move(on_data);
    impl->on_failure = std::move(on_failure);
    // Callbacks hold a pointer to the Impl, which a RecordStream owns from now
    // on; its destructor detaches them before the Impl goes.
    std::unique_ptr<RecordStream> stream(new RecordStream(std::move(impl)));
    RecordStream::Impl& self = *stream->impl_;

    pa_sample_spec spec{format_of(options.format), options.rate_hz, options.channels};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(Error{ErrorKind::Failed, "record: invalid sample format"});

    // Declared after `stream`, so an early return releases this lock before the destructor of the
    // RecordStream takes it again in close().
    LoopLock lock(self.loop);
    if (impl_->interrupted) return std::unexpected(interrupted_error("record"));
    if (!impl_->context_good()) return std::unexpected(context_error(self.context, "record"));
    self.stream = pa_stream_new(self.context, options.stream_name.c_str(), &spec, nullptr);
    if (!self.stream) return std::unexpected(context_error(self.context, "record"));
    // The cast matters: on_stream_state turns the void pointer straight back into a StreamCore
    // pointer, while on_readable expects the Impl.
    pa_stream_set_state_callback(self.stream, on_stream_state, static_cast<StreamCore*>(&self));
    pa_stream_set_read_callback(self.stream, on_readable, &self);

    auto fragment_us = static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(options.fragment).count());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // The fragment length in bytes: 20 ms of mono float at 48000 Hz is 960 frames, so 3840 bytes.
    // The fields set to -1 are left to the server.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragment_us, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                (options.pinned ? PA_STREAM_DONT_MOVE : 0));
    const char* device = options.device.empty() ? nullptr : options.device.c_str();
    if (pa_stream_connect_record(self.stream, device, &attr, flags) < 0)
        return std::unexpected(context_error(self.context, "record"));

    if (auto ready = wait_stream_ready(*impl_, self, "record", deadline); !ready)
        return std::unexpected(ready.error());
    // The server may grant another size than the one requested, so its answer is what gets stored.
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(self.stream)) self.fragment_bytes = granted->fragsize;
    return stream;
}

}  // namespace lorva::pulse
