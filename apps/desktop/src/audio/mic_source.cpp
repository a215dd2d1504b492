/*
 * Records a microphone on a worker thread and keeps the recording going by closing and reopening
 * the stream after trouble. start() hands the worker a context by value, then blocks on a promise
 * until the first open has succeeded or failed. From then on the stream's callback converts bytes
 * to floats and pushes chunks straight to the sink, while stream errors, device changes and stops
 * reach the worker as messages in one mailbox. The worker alone opens and closes inputs; callbacks
 * only send. start() and stop() use mailbox_ and worker_ without a lock, so they must not overlap.
 */
#include "lorva/audio/mic_source.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>

#include "lorva/audio/capture_event.hpp"
#include "lorva/audio/devices.hpp"
#include "lorva/log.hpp"
#include "lorva/pulse/pulse.hpp"
#include "lorva/thread.hpp"

namespace lorva::audio {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "audio::mic";
constexpr uint32_t kMaxRestarts = 7;  // the ninth trouble after a reset gives up
constexpr std::chrono::milliseconds kCalmPeriod{60000};
constexpr std::chrono::milliseconds kFirstWait{300};
constexpr std::chrono::milliseconds kLongestWait{5000};
constexpr std::chrono::milliseconds kWaitMargin{250};
// What the readiness wait allows beyond the open's own time-out: the open
// ends by its deadline, so this is only reached by a worker that hangs.
constexpr std::chrono::milliseconds kReadinessSlack{5000};

// Shared by the worker's context and the stream's data callback. With a null sink, chunks are
// converted and dropped.
struct SinkSlot {
    std::mutex lock;
    std::unique_ptr<AudioSink> sink;
};

template <class T>
T read_native(const std::byte* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// ---- formats ----

std::string_view mic_format_name(MicFormat format) {
    switch (format) {
        case MicFormat::F32: return "F32";
        case MicFormat::I16: return "I16";
        case MicFormat::I32: return "I32";
        case MicFormat::U16: return "U16";
    }
    return "?";
}

// The first three tests match only names in this machine's byte order. On a little-endian machine
// "s16le" gives I16, while "s16be" falls through to the table and gives F32, so no byte swap is
// needed when the samples are read. The native names in the table have been answered before it is
// searched.
Result<MicFormat> mic_format_for(std::string_view server_format) {
    constexpr bool little = std::endian::native == std::endian::little;
    if (server_format == (little ? "float32le" : "float32be")) return MicFormat::F32;
    if (server_format == (little ? "s16le" : "s16be")) return MicFormat::I16;
    if (server_format == (little ? "s32le" : "s32be")) return MicFormat::I32;
    static constexpr std::string_view kConverted[] = {"u8",      "aLaw",    "uLaw",       "s16le",      "s16be",
                                                      "float32le", "float32be", "s32le",    "s32be",      "s24le",
                                                      "s24be",   "s24-32le", "s24-32be"};
    if (std::ranges::find(kConverted, server_format) != std::end(kConverted)) return MicFormat::F32;
    return fail("unsupported mic sample format " + std::string(server_format));
}

// Only whole samples count: 7 bytes of I16 give 7 / 2 = 3 samples, and empty input gives an empty
// vector. The order is kept, so interleaved channels stay interleaved.
std::vector<float> mic_samples_to_float(MicFormat format, std::span<const std::byte> bytes) {
    std::vector<float> out;
    auto convert = [&]<class T>(auto scale) {
        const std::size_t n = bytes.size() / sizeof(T);
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = scale(read_native<T>(bytes.data() + i * sizeof(T)));
    };
    switch (format) {
        case MicFormat::F32: convert.operator()<float>([](float v) { return v; }); break;
        case MicFormat::I16: convert.operator()<int16_t>([](int16_t v) { return static_cast<float>(v) / 32768.0f; }); break;
        case MicFormat::I32:
            // Every int32_t fits a double exactly, so the cast to float is the only rounding; the
            // top value 2147483647 rounds up to exactly 1.0.
            convert.operator()<int32_t>([](int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); });
            break;
        case MicFormat::U16:
            convert.operator()<uint16_t>([](uint16_t v) { return static_cast<float>(static_cast<int32_t>(v) - 32768) / 32768.0f; });
            break;
    }
    return out;
}

// ---- the worker's mailbox ----

struct MicSource::Mailbox {
    enum class Kind : uint8_t { Stop, StreamError, DeviceChanged };
    struct Msg {
        Kind kind = Kind::Stop;
        std::string text;  // the error, or the reason of a device change
    };

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Msg> queue;  // guarded by lock

    void send(Msg msg) {
        std::lock_guard held(lock);
        queue.push_back(std::move(msg));
        changed.notify_all();
    }
    // Blocks without a time limit and looks only at the queue, not at a stop token, so a worker
    // waiting here ends only when a Stop message comes. Messages leave in the order they were
    // sent.
    Msg receive() {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return !queue.empty(); });
        Msg msg = std::move(queue.front());
        queue.pop_front();
        return msg;
    }
    // Drops the troubles that came during a back-off wait; true when a stop
    // came among them.
    bool discard_troubles() {
        std::lock_guard held(lock);
        // Looked up before the clear: a Stop thrown away with the rest would leave the worker
        // blocked in its next receive() while stop() waits to join it.
        const bool stop = std::ranges::any_of(queue, [](const Msg& m) { return m.kind == Kind::Stop; });
        queue.clear();
        return stop;
    }
};

namespace {

using Mailbox = MicSource::Mailbox;

// One open microphone input: the connection, the stream on it and the
// listeners that watch its device. Closing stops the stream first, then
// removes the listeners in order.
class OpenInput {
public:
    OpenInput() = default;
    OpenInput(OpenInput&&) = default;
    // Closes what this object holds before taking over; a plain member-wise move would replace
    // connection_ first, while the old stream still exists on it.
    OpenInput& operator=(OpenInput&& other) noexcept {
        close();
        connection_ = std::move(other.connection_);
        stream_ = std::move(other.stream_);
        listeners_ = std::move(other.listeners_);
        return *this;
    }
    ~OpenInput() { close(); }

    void close() {
        stream_.reset();
        while (!listeners_.empty()) listeners_.erase(listeners_.begin());
        connection_.reset();
    }

    std::unique_ptr<pulse::Connection> connection_;
    std::unique_ptr<pulse::RecordStream> stream_;
    std::vector<DeviceListener> listeners_;
};

struct WorkerContext {
    std::shared_ptr<SinkSlot> slot;
    std::shared_ptr<Mailbox> mailbox;
    std::optional<std::string> device;  // fixed for the run
    std::shared_ptr<Clock> clock;
    std::chrono::milliseconds open_timeout;
    uint64_t time_base_ms = 0;
};

// Must agree with how mic_samples_to_float reads each format, since the data callback decodes by
// MicFormat. Of the formats mic_format_for returns, only F32 reaches the default.
pulse::SampleFormat record_format(MicFormat format) {
    switch (format) {
        case MicFormat::I16: return pulse::SampleFormat::S16;
        case MicFormat::I32: return pulse::SampleFormat::S32;
        default: return pulse::SampleFormat::Float32;
    }
}

// One deadline is shared by all steps, so a slow connection leaves less time for the stream and
// its listeners. An early return destroys `input`, which closes what was opened so far. Each
// reopen runs all of this again, so the default source and its rate are read afresh.
Result<OpenInput> open_input(const WorkerContext& ctx) {
    const auto deadline = pulse::deadline_in(ctx.open_timeout);
    OpenInput input;
    auto connection = pulse::Connection::open("Lorva microphone", deadline);
    if (!connection) return fail(connection.error().text);
    input.connection_ = std::move(*connection);

    auto server = input.connection_->server_info(deadline);
    if (!server) return fail(server.error().text);
    auto sources = input.connection_->sources(deadline);
    if (!sources) return fail(sources.error().text);
    const auto choice = pulse::choose_input(*sources, server->default_source, ctx.device);
    if (choice.wanted_missing)
        log::warn(kTarget, "the microphone chosen in Settings is not connected; using the system default",
                  {{"device", *ctx.device}});
    const pulse::SourceInfo* chosen = choice.chosen;
    const pulse::SourceInfo* default_input = choice.default_input;
    if (!chosen) return fail(coded("no_input_device", "no default microphone"));
    // Compared by description too, so a microphone picked by name counts as the default when it
    // carries the default's description; an empty description does not match. The result decides
    // below whether device listeners are added.
    const bool is_default = chosen == default_input || (default_input && !chosen->description.empty() &&
                                                        chosen->description == default_input->description);

    if (chosen->spec.rate_hz == 0 || chosen->spec.channels == 0)
        return fail("default input config: the server reports no sample format for " + chosen->name);
    auto format = mic_format_for(chosen->spec.format);
    if (!format) return fail(format.error());
    const uint32_t rate = chosen->spec.rate_hz;
    const uint16_t channels = chosen->spec.channels;
    log::info(kTarget, "mic stream",
              {{"device", chosen->description.empty() ? std::string("?") : chosen->description},
               {"default", is_default},
               {"rate", rate},
               {"channels", channels},
               {"format", mic_format_name(*format)}});

    pulse::RecordOptions options;
    options.device = chosen->name;
    options.stream_name = "Lorva microphone";
    options.rate_hz = rate;
    options.channels = static_cast<uint8_t>(channels);
    options.format = record_format(*format);
    auto slot = ctx.slot;
    auto clock = ctx.clock;
    const uint64_t base = ctx.time_base_ms;
    const MicFormat f = *format;
    auto stream = input.connection_->record(
        options,
        [slot, clock, base, f, rate, channels](const void* data, std::size_t bytes) {
            AudioChunk chunk;
            chunk.samples = mic_samples_to_float(f, {static_cast<const std::byte*>(data), bytes});
            const uint64_t now = clock->now_ms();
            // Milliseconds since the worker started: base 1,000 and now 1,250 give 250. If the
            // clock reads earlier than the base, the unsigned difference would wrap to a huge
            // number, so 0 is used.
            chunk.t_ms = now >= base ? now - base : 0;
            chunk.sample_rate = rate;
            chunk.channel_count = channels;
            chunk.channel = Channel::Mic;
            std::lock_guard held(slot->lock);
            if (slot->sink) slot->sink->push(std::move(chunk));
        },
        [mailbox = ctx.mailbox](const std::string& error) {
            mailbox->send({Mailbox::Kind::StreamError, error.empty() ? std::string("stream failed") : error});
        },
        deadline);
    if (!stream) return fail("start mic stream: " + stream.error().text);
    input.stream_ = std::move(*stream);

    // A chosen microphone that is not the default gets no listeners; its troubles reach the worker
    // through the stream's error callback alone.
    if (is_default) {
        auto watch = [mailbox = ctx.mailbox](const char* reason) {
            return [mailbox, reason] { mailbox->send({Mailbox::Kind::DeviceChanged, reason}); };
        };
        const uint32_t device_index = default_input ? default_input->index : chosen->index;
        struct Wanted {
            uint32_t object;
            DeviceProperty property;
            const char* reason;
        } wanted[] = {
            {kServerObject, DeviceProperty::DefaultInput, "default_input"},
            {device_index, DeviceProperty::DeviceAlive, "device_gone"},
            {device_index, DeviceProperty::SampleRate, "sample_rate"},
        };
        // A listener the watcher cannot give is left out; the stream runs on.
        for (const auto& w : wanted)
            if (auto listener = DeviceListener::add(w.object, w.property, watch(w.reason), deadline))
                input.listeners_.push_back(std::move(*listener));
    }
    return input;
}

// `n` is the number of restarts already counted: 3 gives 300 * 8 = 2,400, plus 250 = 2,650 ms.
// From 5 on the longest wait is taken directly, without the shift.
std::chrono::milliseconds backoff_wait(uint32_t n) {
    auto wait = n >= 5 ? kLongestWait : std::min(kFirstWait * (1u << n), kLongestWait);
    return wait + kWaitMargin;
}

// Fulfils `ready` exactly once, with the outcome of the first open; later failures show only in
// the log and as capture events. `current` is a local and `ctx` a parameter, so on return the
// stream closes before the context lets go of the sink's slot.
void worker(std::stop_token stop, WorkerContext ctx, std::promise<Status> ready) {
    Clock& clock = *ctx.clock;
    ctx.time_base_ms = clock.now_ms();
    auto opened = open_input(ctx);
    if (!opened) {
        ready.set_value(fail(opened.error()));
        return;
    }
    ready.set_value({});
    OpenInput current = std::move(*opened);
    uint32_t restarts = 0;
    auto good_since = clock.monotonic();

    for (;;) {
        auto msg = ctx.mailbox->receive();
        std::string reason;
        switch (msg.kind) {
            case Mailbox::Kind::Stop: return;
            case Mailbox::Kind::StreamError:
                log::warn(kTarget, "mic stream error", {{"error", msg.text}});
                reason = "stream_error";
                break;
            case Mailbox::Kind::DeviceChanged:
                log::info(kTarget, "mic input device changed", {{"what", msg.text}});
                reason = msg.text;
                break;
        }
        if (clock.monotonic() - good_since >= kCalmPeriod) restarts = 0;
        current.close();
        if (restarts > kMaxRestarts) {
            log::error(kTarget, "mic stream keeps failing; giving up", {{"reason", reason}});
            report_capture_event(CaptureEvent::Lost);
            return;
        }
        const auto wait = backoff_wait(restarts);
        ++restarts;
        // One trouble causes one reopen: what comes during the wait is dropped.
        if (!clock.sleep_for(wait, stop)) return;
        // A Stop can arrive when the sleep has already run its full time, so the queue is checked
        // as well; one that comes later still is read by receive() after the reopen.
        if (ctx.mailbox->discard_troubles()) return;

        auto reopened = open_input(ctx);
        if (reopened) {
            current = std::move(*reopened);
            log::info(kTarget, "mic stream restarted", {{"reason", reason}, {"restarts", restarts}});
            good_since = clock.monotonic();
            report_capture_event(CaptureEvent::Restarted);
        } else {
            log::warn(kTarget, "mic stream restart failed", {{"error", reopened.error()}, {"restarts", restarts}});
            // Queues a trouble of its own so that the next attempt takes the same path as a
            // reported one. Without it the worker would block in receive() with no open stream to
            // send it anything. A Stop queued earlier is still read first.
            ctx.mailbox->send({Mailbox::Kind::DeviceChanged, "retry"});
        }
    }
}

}  // namespace

MicSource::MicSource(MicOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : real_clock()) {}

// The jthread's own destructor would request a stop and join, but a worker in receive() wakes only
// for a message, so stop() has to come first.
MicSource::~MicSource() { stop(); }

Status MicSource::start(std::unique_ptr<AudioSink> sink) {
    // mailbox_ marks the source as started. It stays set when the worker has given up by itself,
    // so even then stop() must come before another start().
    if (mailbox_) return fail(coded("busy", "microphone source already started"));  // the sink goes with this frame

    WorkerContext ctx;
    ctx.slot = std::make_shared<SinkSlot>();
    ctx.slot->sink = std::move(sink);
    ctx.mailbox = std::make_shared<Mailbox>();
    // Read once per start: a new choice applies at the next start, not at a reopen.
    ctx.device = options_.device ? options_.device : preferred_input_device();
    ctx.clock = clock_;
    ctx.open_timeout = options_.open_timeout;

    std::promise<Status> ready;
    auto outcome = ready.get_future();
    auto mailbox = ctx.mailbox;
    std::jthread thread;
    try {
        // The worker holds the only lasting reference to the sink's slot
        // besides its streams, so the sink dies on the worker, after them.
        thread = spawn_named("lorva-mic", [ctx = std::move(ctx), ready = std::move(ready)](std::stop_token stop) mutable {
            worker(std::move(stop), std::move(ctx), std::move(ready));
        });
    } catch (const std::system_error& e) {
        return fail(std::string("spawn mic thread: ") + e.what());
    }

    Status result = fail("mic thread exited before reporting readiness");
    if (outcome.wait_for(options_.open_timeout + kReadinessSlack) != std::future_status::ready) {
        result = fail("mic thread did not report readiness in time");
    } else {
        try {
            result = outcome.get();
        } catch (const std::future_error&) {
        }
    }
    if (!result) {
        // The worker may have returned already, or may have finished opening just after the wait
        // ran out and now sit in receive(), so it gets both the message and the stop request
        // before the join.
        mailbox->send({Mailbox::Kind::Stop, {}});
        thread.request_stop();
        thread.join();
        return result;
    }
    mailbox_ = std::move(mailbox);
    worker_ = std::move(thread);
    return {};
}

void MicSource::stop() {
    if (!mailbox_) return;
    // The worker may have given up and ended already; the message is then unread.
    mailbox_->send({Mailbox::Kind::Stop, {}});
    // The two signals reach different waits: the message wakes receive(), the stop request cuts
    // short a back-off sleep. Without the message the join would hang on an idle worker; without
    // the request it would last until the sleep ran out.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    mailbox_.reset();
}

}  // namespace lorva::audio
