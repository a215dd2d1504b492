/*
 * Runs one threaded libpulse main loop with its context and turns the asynchronous replies into
 * blocking calls with a deadline. A calling thread locks the loop, issues an operation that points
 * to a `Pending` on its own stack, and sleeps in `wait_locked`. The reply callback, on the
 * main-loop thread, fills the `Pending` and signals. Context state changes and `interrupt` signal
 * as well, so a sleeping caller also notices a lost connection. The flags and callbacks in
 * `Connection::Impl` are shared between these threads and touched only under the loop lock.
 */
#include <cstring>
#include <string>

#include "internal.hpp"

namespace lorva::pulse {
namespace {

// Marks the deadline of one `wait_locked` call. Setting the flag is not enough: the waiter sleeps
// on the loop's condition and looks at the flag only after a signal.
void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* fired = static_cast<std::pair<bool*, pa_threaded_mainloop*>*>(userdata);
    *fired->first = true;
    pa_threaded_mainloop_signal(fired->second, 0);
}

// A `std::string` must not be built from a null pointer, so null becomes empty. The copy matters
// too, because the strings in an info struct last only as long as the callback.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

SampleSpec spec_of(const pa_sample_spec& spec) {
    return {spec.rate, spec.channels, text_or_empty(pa_sample_format_to_string(spec.format))};
}

SinkInfo sink_of(const pa_sink_info& info) {
    return {info.index, text_or_empty(info.name), text_or_empty(info.description),
            text_or_empty(info.monitor_source_name), spec_of(info.sample_spec)};
}

SourceInfo source_of(const pa_source_info& info) {
    SourceInfo out{info.index, text_or_empty(info.name), text_or_empty(info.description), std::nullopt,
                   info.state == PA_SOURCE_RUNNING, spec_of(info.sample_spec)};
    // PA_INVALID_INDEX means the source is no monitor. `choose_input` tells microphones from
    // monitors by whether this optional is set, so the marker must not be passed on as a number.
    if (info.monitor_of_sink != PA_INVALID_INDEX) out.monitor_of_sink = info.monitor_of_sink;
    return out;
}

// The event type packs the facility into its low bits and the kind of change above them, so each
// part is masked out before it is compared. 0x21, for example, is facility 1, a source, with
// change 0x20, removed.
Facility facility_of(pa_subscription_event_type_t type) {
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SINK: return Facility::Sink;
        case PA_SUBSCRIPTION_EVENT_SOURCE: return Facility::Source;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT: return Facility::SinkInput;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: return Facility::SourceOutput;
        case PA_SUBSCRIPTION_EVENT_MODULE: return Facility::Module;
        case PA_SUBSCRIPTION_EVENT_CLIENT: return Facility::Client;
        case PA_SUBSCRIPTION_EVENT_SERVER: return Facility::Server;
        case PA_SUBSCRIPTION_EVENT_CARD: return Facility::Card;
        default: return Facility::Other;
    }
}

Change change_of(pa_subscription_event_type_t type) {
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW: return Change::New;
        case PA_SUBSCRIPTION_EVENT_REMOVE: return Change::Removed;
        default: return Change::Changed;
    }
}

void on_context_state(pa_context* context, void* userdata) {
    auto* impl = static_cast<Connection::Impl*>(userdata);
    auto state = pa_context_get_state(context);
    // A failure before the first ready state is not told through `on_failure`; `open` is still
    // waiting then and returns it as its error.
    if (state == PA_CONTEXT_READY) impl->was_ready = true;
    if (impl->was_ready && !PA_CONTEXT_IS_GOOD(state) && !impl->failure_told) {
        // Set before the callback runs, so later bad states are not told again. `context_good`
        // reads it too and stays false from here on.
        impl->failure_told = true;
        if (impl->on_failure) impl->on_failure(pa_strerror(pa_context_errno(context)));
    }
    // Signals on every state change, not just on failure: `open` waits for ready, and queries in
    // flight must wake to find the connection lost.
    pa_threaded_mainloop_signal(impl->loop, 0);
}

void on_subscription(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* impl = static_cast<Connection::Impl*>(userdata);
    if (impl->on_change) impl->on_change(ChangeEvent{facility_of(type), change_of(type), index});
}

// One query in flight: the callback fills `value` (or marks the end of a list)
// and signals; a query abandoned at its deadline is cancelled, so the callback
// never sees a dead `Pending`.
template <class T>
struct Pending {
    pa_threaded_mainloop* loop = nullptr;
    T value{};
    // The wait ends on `done` alone, so a callback that sets `failed` must set `done` as well, or
    // its caller sleeps on until the deadline.
    bool done = false;
    bool failed = false;
};

// Issues one query and blocks until its callback sets `done`. The lock is held from the first
// check into the wait, so the callback cannot run before the caller is ready for it. `step` opens
// the text of each error, as in "sink list: no answer in time".
template <class T>
Result<T> run_query(Connection::Impl& impl, Deadline deadline, std::string_view step,
                    const std::function<pa_operation*(Pending<T>&)>& issue) {
    LoopLock lock(impl.loop);
    if (impl.interrupted) return std::unexpected(interrupted_error(step));
    if (!impl.context_good()) return std::unexpected(context_error(impl.context, step));
    Pending<T> pending{impl.loop};
    pa_operation* op = issue(pending);
    if (!op) return std::unexpected(context_error(impl.context, step));
    auto outcome = wait_locked(impl.loop, impl.context, deadline, [&] { return pending.done; },
                               [&] { return !impl.usable(); });
    // An unfinished operation still points to `pending` in this stack frame, so it has to be
    // cancelled before returning. Dropping the reference alone would not stop its callback.
    if (outcome != WaitOutcome::Done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (outcome == WaitOutcome::TimedOut) return std::unexpected(timeout_error(step));
    // `usable` turns false both for an interruption and for a lost connection, and both arrive
    // here as Broken; the flag tells them apart.
    if (outcome == WaitOutcome::Broken && impl.interrupted) return std::unexpected(interrupted_error(step));
    if (outcome == WaitOutcome::Broken || pending.failed) return std::unexpected(context_error(impl.context, step));
    return std::move(pending.value);
}

// libpulse calls this with `eol` 0 for each item, then once more with a positive `eol` at the end
// of the list or a negative one on an error. `info` lasts only for the call, so `convert` has to
// copy what it keeps.
template <class Info, class Out, Out (*convert)(const Info&)>
void on_list_item(pa_context*, const Info* info, int eol, void* userdata) {
    auto* pending = static_cast<Pending<std::vector<Out>>*>(userdata);
    if (eol < 0) pending->failed = true;
    if (eol != 0) {
        pending->done = true;
        pa_threaded_mainloop_signal(pending->loop, 0);
        return;
    }
    if (info) pending->value.push_back(convert(*info));
}

// Lookups by name answer through the same list callback as full lists, so the wanted device is the
// first item. A query error passes through unchanged; a list that ends without an item becomes "no
// such device".
template <class Out>
Result<Out> single(Result<std::vector<Out>> list, std::string_view name) {
    if (!list) return std::unexpected(list.error());
    if (list->empty()) return std::unexpected(Error{ErrorKind::Failed, "no such device: " + std::string(name)});
    return std::move(list->front());
}

}  // namespace

WaitOutcome wait_locked(pa_threaded_mainloop* loop, pa_context* context, Deadline deadline,
                        const std::function<bool()>& done, const std::function<bool()>& broken) {
    // Tested before the deadline, so an answer that is already there counts even when time is up,
    // and before `broken`, so a finished reply survives a failure that follows it.
    if (done()) return WaitOutcome::Done;
    if (broken()) return WaitOutcome::Broken;
    auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // Besides ending an expired wait, this keeps a negative remainder from wrapping to a huge
    // value in the unsigned cast below.
    if (remaining.count() <= 0) return WaitOutcome::TimedOut;
    bool fired = false;
    std::pair<bool*, pa_threaded_mainloop*> timer_data{&fired, loop};
    // The deadline is on `steady_clock` and the timer on libpulse's own clock, so only the time
    // left is carried over: with 250 ms to go the timer is set to `pa_rtclock_now()` + 250000.
    pa_time_event* timer = pa_context_rttime_new(context, pa_rtclock_now() + static_cast<pa_usec_t>(remaining.count()),
                                                 on_timer, &timer_data);
    auto outcome = WaitOutcome::TimedOut;
    for (;;) {
        if (done()) { outcome = WaitOutcome::Done; break; }
        if (broken()) { outcome = WaitOutcome::Broken; break; }
        // Comes after both predicates, so a reply that arrives together with the timer still wins.
        // Without a timer nothing would end the sleep at the deadline, so that case reports
        // TimedOut at once.
        if (fired || !timer) break;
        // Gives up the lock while asleep and holds it again on return, which is what lets the
        // callbacks run. The wake may have been meant for another waiter, hence the loop.
        pa_threaded_mainloop_wait(loop);
    }
    // The timer points to `timer_data` and `fired` on this stack, so it must be gone before the
    // function returns.
    if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
    return outcome;
}

// Reads the context's last error code, so call it under the same lock as the call that failed,
// before another thread's call can replace the code.
Error context_error(pa_context* context, std::string_view step) {
    int code = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
    auto kind = (code == PA_ERR_ACCESS || code == PA_ERR_AUTHKEY) ? ErrorKind::Refused : ErrorKind::Failed;
    return {kind, std::string(step) + ": " + pa_strerror(code)};
}

Error timeout_error(std::string_view step) { return {ErrorKind::Timeout, std::string(step) + ": no answer in time"}; }

Error interrupted_error(std::string_view step) { return {ErrorKind::Failed, std::string(step) + ": interrupted"}; }

bool Connection::Impl::context_good() const {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !failure_told;
}

bool Connection::Impl::usable() const { return context_good() && !interrupted; }

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
    if (!impl_) return;
    {
        LoopLock lock(impl_->loop);
        // The callbacks go first because disconnecting changes the context's state, which would
        // otherwise be told to the owner as a failure.
        pa_context_set_state_callback(impl_->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(impl_->context, nullptr, nullptr);
        pa_context_disconnect(impl_->context);
        pa_context_unref(impl_->context);
    }
    // Stopping waits for the main-loop thread to end, and that thread needs the lock to get there,
    // so the lock is released above.
    pa_threaded_mainloop_stop(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
}

Result<std::unique_ptr<Connection>> Connection::open(std::string_view client_name, Deadline deadline) {
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return std::unexpected(Error{ErrorKind::Failed, "connect: cannot create the main loop"});
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), std::string(client_name).c_str());
    if (!impl->context) {
        // No `Connection` owns the loop yet, so it is freed by hand.
        pa_threaded_mainloop_free(impl->loop);
        return std::unexpected(Error{ErrorKind::Failed, "connect: cannot create the context"});
    }
    // From here the destructor of `connection` tears everything down.
    std::unique_ptr<Connection> connection(new Connection(std::move(impl)));
    Impl& self = *connection->impl_;
    pa_context_set_state_callback(self.context, on_context_state, &self);
    if (pa_threaded_mainloop_start(self.loop) < 0)
        return std::unexpected(Error{ErrorKind::Failed, "connect: cannot start the main loop"});
    // Declared after `connection`, so an error return releases the lock before the destructor
    // stops the loop.
    LoopLock lock(self.loop);
    if (pa_context_connect(self.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(context_error(self.context, "connect"));
    auto outcome = wait_locked(
        self.loop, self.context, deadline, [&] { return pa_context_get_state(self.context) == PA_CONTEXT_READY; },
        [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(self.context)); });
    if (outcome == WaitOutcome::TimedOut) return std::unexpected(timeout_error("connect"));
    if (outcome == WaitOutcome::Broken) return std::unexpected(context_error(self.context, "connect"));
    return connection;
}

bool Connection::healthy() const {
    LoopLock lock(impl_->loop);
    return impl_->context_good();
}

void Connection::interrupt() {
    LoopLock lock(impl_->loop);
    impl_->interrupted = true;
    pa_threaded_mainloop_signal(impl_->loop, 0);  // wakes the waiters to look again
}

void Connection::on_failure(FailureCallback callback) {
    LoopLock lock(impl_->loop);
    impl_->on_failure = std::move(callback);
}

Result<ServerInfo> Connection::server_info(Deadline deadline) {
    return run_query<ServerInfo>(*impl_, deadline, "server info", [&](Pending<ServerInfo>& pending) {
        return pa_context_get_server_info(
            impl_->context,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* p = static_cast<Pending<ServerInfo>*>(userdata);
                // A null `info` is how libpulse reports that the query failed.
                if (info)
                    p->value = {text_or_empty(info->server_name), text_or_empty(info->server_version),
                                text_or_empty(info->default_sink_name), text_or_empty(info->default_source_name)};
                else
                    p->failed = true;
                p->done = true;
                pa_threaded_mainloop_signal(p->loop, 0);
            },
            &pending);
    });
}

Result<std::vector<SinkInfo>> Connection::sinks(Deadline deadline) {
    return run_query<std::vector<SinkInfo>>(*impl_, deadline, "sink list", [&](auto& pending) {
        return pa_context_get_sink_info_list(impl_->context, on_list_item<pa_sink_info, SinkInfo, sink_of>, &pending);
    });
}

Result<std::vector<SourceInfo>> Connection::sources(Deadline deadline) {
    return run_query<std::vector<SourceInfo>>(*impl_, deadline, "source list", [&](auto& pending) {
        return pa_context_get_source_info_list(impl_->context, on_list_item<pa_source_info, SourceInfo, source_of>,
                                               &pending);
    });
}

Result<SinkInfo> Connection::sink(std::string_view name, Deadline deadline) {
    // A `string_view` need not end in a null character, which the C call relies on.
    std::string n(name);
    return single(run_query<std::vector<SinkInfo>>(*impl_, deadline, "sink info",
                                                   [&](auto& pending) {
                                                       return pa_context_get_sink_info_by_name(
                                                           impl_->context, n.c_str(),
                                                           on_list_item<pa_sink_info, SinkInfo, sink_of>, &pending);
                                                   }),
                  name);
}

Result<SourceInfo> Connection::source(std::string_view name, Deadline deadline) {
    std::string n(name);
    return single(run_query<std::vector<SourceInfo>>(*impl_, deadline, "source info",
                                                     [&](auto& pending) {
                                                         return pa_context_get_source_info_by_name(
                                                             impl_->context, n.c_str(),
                                                             on_list_item<pa_source_info, SourceInfo, source_of>,
                                                             &pending);
                                                     }),
                  name);
}

Status Connection::subscribe(Subscription what, ChangeCallback callback, Deadline deadline) {
    {
        LoopLock lock(impl_->loop);
        // In place before the server is asked, so the first event cannot be missed. On a second
        // call, events of the earlier selection may still reach the new callback until the server
        // has taken the new mask.
        impl_->on_change = std::move(callback);
        pa_context_set_subscribe_callback(impl_->context, on_subscription, impl_.get());
    }
    // One bit per facility: sinks and server together give 0x01 | 0x80 = 0x81. The server replaces
    // its earlier mask with this one rather than adding to it.
    unsigned mask = 0;
    if (what.sinks) mask |= PA_SUBSCRIPTION_MASK_SINK;
    if (what.sources) mask |= PA_SUBSCRIPTION_MASK_SOURCE;
    if (what.server) mask |= PA_SUBSCRIPTION_MASK_SERVER;
    if (what.modules) mask |= PA_SUBSCRIPTION_MASK_MODULE;
    auto done = run_query<bool>(*impl_, deadline, "subscribe", [&](Pending<bool>& pending) {
        return pa_context_subscribe(
            impl_->context, static_cast<pa_subscription_mask_t>(mask),
            [](pa_context*, int success, void* userdata) {
                auto* p = static_cast<Pending<bool>*>(userdata);
                p->failed = !success;
                p->done = true;
                pa_threaded_mainloop_signal(p->loop, 0);
            },
            &pending);
    });
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace lorva::pulse
