#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <array>
#include <deque>

#include "link.hpp"
#include "lorva/core/rt/select.hpp"
#include "lorva/core/ws.hpp"
#include "lorva/log.hpp"
#include "url.hpp"

namespace lorva::ws {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using rt::Clock;

namespace {

constexpr std::string_view kLog = "ws";

long long whole_seconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Which remembered-control slot a message replaces, if any.
std::optional<std::size_t> control_slot(const v1::ClientMessage& message) {
    const auto* control = std::get_if<v1::Control>(&message.msg);
    if (!control) return std::nullopt;
    if (std::holds_alternative<v1::Pause>(control->kind) || std::holds_alternative<v1::Resume>(control->kind)) return 0;
    if (std::holds_alternative<v1::Langs>(control->kind)) return 1;
    if (std::holds_alternative<v1::SetFeatures>(control->kind)) return 2;
    return std::nullopt;
}

bool kept_while_disconnected(const v1::ClientMessage& message) {
    return std::holds_alternative<v1::AudioFrame>(message.msg) || std::holds_alternative<v1::SegmentEnd>(message.msg);
}

bool end_of_stream(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

struct SendOutcome {
    enum Kind { Sent, TimedOut, Failed, Stopped } kind = Sent;
    std::string error;
};

// What a send does when the stop comes while it waits: drop the connection
// at once, or go on within the close deadline.
enum class OnStop { Abandon, Close };

enum class Step { Go, Lost, End };

// A write's completion, shared with the task that waits for it.
struct PendingWrite {
    bool done = false;
    error_code ec;
};

// The client's private state. It lives on one strand; operations in flight
// hold it weakly and fill its slots, then wake the task.
class Task : public std::enable_shared_from_this<Task> {
public:
    Task(rt::Executor strand, WsConfig config, rt::Receiver<v1::ClientMessage> outbound,
         rt::Sender<v1::ServerMessage> inbound, rt::WatchSender<ConnState> state, rt::WatchReceiver<bool> shutdown)
        : strand_(strand), config_(std::move(config)), outbound_(std::move(outbound)), inbound_(std::move(inbound)),
          state_(std::move(state)), shutdown_(std::move(shutdown)), waker_(strand), rng_(rt::seeded_rng()),
          pause_(config_.timings.backoff_initial) {
        hello_.msg = config_.hello;
        if (auto url = parse_ws_url(config_.url)) {
            url_ = std::move(*url);
            if (url_->tls) {
                if (auto tls = make_tls_context(config_.extra_ca_file)) tls_ = std::move(*tls);
                else setup_error_ = tls.error();
            }
        } else {
            unusable_error_ = url.error();
        }
    }

    asio::awaitable<void> run() {
        for (;;) {
            if (stop_seen_ || shutdown_.get()) break;
            Step step = co_await connect();
            if (step == Step::End) break;
            if (step == Step::Go) {
                step = co_await open();
                if (step == Step::Go) step = co_await live();
                if (step == Step::End) break;
                connection_lost();
            }
            if (co_await back_off() == Step::End) break;
        }
        if (stop_seen_ || shutdown_.get()) co_await count_dropped_at_stop();
        finish();
    }

private:
    // ---- operations in flight -------------------------------------------

    void arm_stop() {
        if (stop_pending_ || stop_seen_) return;
        stop_pending_ = true;
        shutdown_.async_changed(asio::bind_executor(strand_, [weak = weak_from_this()](bool) {
            if (auto self = weak.lock()) {
                self->stop_pending_ = false;
                self->stop_seen_ = true;
                self->close_deadline_ = Clock::now() + self->config_.timings.send_timeout;
                self->waker_.notify();
            }
        }));
    }

    void arm_outbound() {
        if (out_pending_ || out_item_ || outbound_.closed()) return;
        out_pending_ = true;
        outbound_.async_receive(
            asio::bind_executor(strand_, [weak = weak_from_this()](std::optional<v1::ClientMessage> message) {
                if (auto self = weak.lock()) {
                    self->out_pending_ = false;
                    self->out_item_ = std::move(message);
                    self->waker_.notify();
                }
            }));
    }

    void arm_read() {
        if (!link_ || read_pending_ || read_item_) return;
        read_pending_ = true;
        link_->async_read([weak = weak_from_this(), generation = link_generation_](ReadResult result) {
            auto self = weak.lock();
            if (!self || self->link_generation_ != generation) return;
            self->read_pending_ = false;
            self->read_item_ = std::move(result);
            self->waker_.notify();
        });
    }

    ControlObserver control_observer(std::uint64_t generation) {
        return [weak = weak_from_this(), generation](ControlFrame kind) {
            auto self = weak.lock();
            if (!self || self->link_generation_ != generation) return;
            if (kind == ControlFrame::Close) return;  // the read ends with it
            // Keeps the connection from the idle limit, but proves nothing
            // about the service: a peer that pings and drops must not start
            // the pauses over.
            self->last_received_ = Clock::now();
            self->control_seen_ = true;
            self->waker_.notify();
        };
    }

    // The next outbound item taken by the pending receive: a message, or
    // std::nullopt when the queue is closed and empty.
    std::optional<v1::ClientMessage> take_outbound() {
        auto item = std::move(*out_item_);
        out_item_.reset();
        return item;
    }

    // The next message still queued, the one a receive already took first;
    // std::nullopt when nothing is queued or the queue is closed and empty.
    std::optional<v1::ClientMessage> next_queued() {
        if (out_item_) return take_outbound();
        return outbound_.try_receive();
    }

    template <class Ready>
    std::optional<std::size_t> pick(std::size_t n, Ready&& ready) {
        return rt::first_ready(n, std::forward<Ready>(ready), rng_);
    }

    // ---- state -------------------------------------------------------------

    void set_state(ConnState state) {
        if (state == published_) return;
        published_ = state;
        state_.set(state);
    }

    void remember(const v1::ClientMessage& message) {
        if (auto slot = control_slot(message)) slots_[*slot] = message;
    }

    void keep(v1::ClientMessage message) {
        backlog_.push_back(std::move(message));
        while (backlog_.size() > config_.timings.max_backlog) backlog_.pop_front();
    }

    // An outbound message taken while there is no connection.
    void hold(v1::ClientMessage message) {
        if (control_slot(message)) remember(message);
        else if (kept_while_disconnected(message)) keep(std::move(message));
        // anything else (local transcripts, suggestion requests) is lost
    }

    // Puts a message on `inbound`, waiting for room, but no longer than
    // until the stop: false then. The queue keeps the message either way
    // (the reader still gets it, or it goes with the queue); when the
    // reader is gone it is dropped.
    asio::awaitable<bool> deliver(v1::ServerMessage message) {
        auto delivered = std::make_shared<bool>(false);
        inbound_.async_send(std::move(message),
                            asio::bind_executor(strand_, [delivered, weak = weak_from_this()](bool) {
                                *delivered = true;
                                if (auto self = weak.lock()) self->waker_.notify();
                            }));
        for (;;) {
            if (*delivered) co_return true;
            arm_stop();
            if (stop_seen_) co_return false;
            co_await waker_.wait_until(Clock::time_point::max());
        }
    }

    // Ends the session with one Error that is not retryable.
    asio::awaitable<Step> fail_session(std::string code, std::string text) {
        v1::Error error;
        error.code = std::move(code);
        error.retryable = false;
        error.message = std::move(text);
        v1::ServerMessage message;
        message.msg = std::move(error);
        co_await deliver(std::move(message));
        co_return Step::End;
    }

    void drop_link() {
        if (link_) link_->abort();
        link_.reset();
        link_generation_ = 0;
        read_pending_ = false;
        read_item_.reset();
        control_seen_ = false;
    }

    void finish() {
        if (attempt_) attempt_->abandon();
        attempt_.reset();
        drop_link();
        set_state(ConnState::Closed);
    }

    // ---- steps -------------------------------------------------------------

    asio::awaitable<Step> connect() {
        const auto deadline = Clock::now() + config_.timings.connect_timeout;
        connect_result_.reset();
        if (!unusable_error_.empty()) {
            ConnectResult result;
            result.error = unusable_error_;
            result.unusable = true;
            connect_result_ = std::move(result);
        } else if (setup_error_.empty()) {
            const auto generation = ++attempts_;
            attempt_ = start_connect(strand_, *url_, tls_.get(), control_observer(generation),
                                     [weak = weak_from_this(), generation](ConnectResult result) {
                                         if (auto self = weak.lock()) {
                                             self->connect_result_ = std::move(result);
                                             self->connect_generation_ = generation;
                                             self->waker_.notify();
                                         }
                                     });
        } else {
            ConnectResult result;
            result.error = setup_error_;
            connect_result_ = std::move(result);
        }

        // The attempt may take connect_timeout; producers keep sending
        // meanwhile, so the queue is moved into the backlog as between
        // attempts.
        enum { kResult, kTimeout, kStop, kOutbound };
        for (;;) {
            arm_stop();
            arm_outbound();
            auto ready = pick(4, [&](std::size_t i) {
                switch (i) {
                    case kResult: return connect_result_.has_value();
                    case kTimeout: return Clock::now() >= deadline;
                    case kStop: return stop_seen_;
                    default: return out_item_.has_value();
                }
            });
            if (!ready) {
                co_await waker_.wait_until(deadline);
                continue;
            }
            if (*ready == kOutbound) {
                if (auto message = take_outbound()) {
                    hold(std::move(*message));
                    continue;
                }
                // every sender gone: end as from the stop
            }
            if (*ready == kStop || *ready == kOutbound) {
                if (attempt_) attempt_->abandon();
                attempt_.reset();
                co_return Step::End;
            }
            if (*ready == kTimeout) {
                if (attempt_) attempt_->abandon();
                attempt_.reset();
                connect_result_.reset();
                log::warn(kLog, "ws connect timed out", {{"secs", whole_seconds(config_.timings.connect_timeout)}});
                set_state(ConnState::Reconnecting);
                co_return Step::Lost;
            }
            break;
        }

        attempt_.reset();
        ConnectResult result = std::move(*connect_result_);
        connect_result_.reset();
        if (result.link) {
            set_state(ConnState::Connected);
            link_ = std::move(result.link);
            link_generation_ = connect_generation_;
            connected_at_ = Clock::now();
            heard_ = false;
            co_return Step::Go;
        }
        if (result.http_status == 401 || result.http_status == 410) {
            const bool unauthorized = result.http_status == 401;
            std::string code = unauthorized ? "session_unauthorized" : "meeting_ended";
            log::warn(kLog, "ws: the server refused the session for good", {{"code", code}});
            co_return co_await fail_session(
                std::move(code),
                unauthorized ? "the server no longer accepts this session" : "this meeting has already ended");
        }
        log::warn(kLog, "ws connect failed", {{"error", result.error}});
        if (result.unusable) {
            // Retrying cannot help; the reason is the error's text.
            log::warn(kLog, "ws: the streaming address can never work", {{"code", kUnusableAddressCode}});
            co_return co_await fail_session(std::string(kUnusableAddressCode), std::move(result.error));
        }
        set_state(ConnState::Reconnecting);
        co_return Step::Lost;
    }

    // One message, bounded by `deadline` and, once the stop is seen, by the
    // close deadline too (OnStop::Close), or dropped at the stop
    // (OnStop::Abandon). A time-out or a stop drops the connection at once,
    // which also fails the pending write.
    asio::awaitable<SendOutcome> send(const v1::ClientMessage& message, Clock::time_point deadline, OnStop on_stop) {
        auto pending = std::make_shared<PendingWrite>();
        link_->async_write(std::make_shared<const std::string>(v1::encode(message)),
                           [pending, weak = weak_from_this()](error_code ec) {
                               pending->done = true;
                               pending->ec = ec;
                               if (auto self = weak.lock()) self->waker_.notify();
                           });
        while (!pending->done) {
            arm_stop();
            if (stop_seen_) {
                if (on_stop == OnStop::Abandon) {
                    link_->abort();
                    co_return SendOutcome{SendOutcome::Stopped, {}};
                }
                deadline = std::min(deadline, close_deadline_);
            }
            if (Clock::now() >= deadline) {
                link_->abort();
                co_return SendOutcome{SendOutcome::TimedOut, {}};
            }
            co_await waker_.wait_until(deadline);
        }
        if (pending->ec) co_return SendOutcome{SendOutcome::Failed, pending->ec.message()};
        co_return SendOutcome{};
    }

    Clock::time_point send_deadline() const { return Clock::now() + config_.timings.send_timeout; }

    static void log_send_failure(const SendOutcome& outcome) {
        if (outcome.kind == SendOutcome::TimedOut) log::warn(kLog, "ws send timed out; reconnecting");
        else log::warn(kLog, "ws send failed", {{"error", outcome.error}});
    }

    // The hello, the remembered controls, then the backlog. A failure here
    // waits out the back-off pause like any other: a peer that accepts and
    // then drops the connection must not make a busy loop.
    // A stop lets the hello and the controls finish within the close
    // deadline (a few hundred bytes into a fresh connection). The backlog
    // goes with the stop, and so does the connection while any of it is
    // left: a peer that does not take it would hold the stop for a whole
    // send time-out.
    asio::awaitable<Step> open() {
        std::vector<const v1::ClientMessage*> opening{&hello_};
        for (const auto& slot : slots_)
            if (slot) opening.push_back(&*slot);
        for (const auto* message : opening) {
            auto outcome = co_await send(*message, send_deadline(), OnStop::Close);
            if (outcome.kind != SendOutcome::Sent) {
                if (stop_seen_) co_return Step::End;
                log_send_failure(outcome);
                co_return Step::Lost;
            }
        }
        while (!backlog_.empty()) {
            if (stop_seen_) co_return Step::End;
            auto outcome = co_await send(backlog_.front(), send_deadline(), OnStop::Abandon);
            if (outcome.kind == SendOutcome::Stopped) co_return Step::End;
            if (outcome.kind != SendOutcome::Sent) {
                log_send_failure(outcome);  // the message stays first in the backlog
                co_return Step::Lost;
            }
            backlog_.pop_front();
        }
        co_return Step::Go;
    }

    asio::awaitable<Step> live() {
        last_received_ = Clock::now();
        enum { kStop, kIdle, kOutbound, kReceived };
        for (;;) {
            arm_stop();
            arm_outbound();
            arm_read();
            const auto deadline = last_received_ + config_.timings.idle_timeout;
            auto ready = pick(4, [&](std::size_t i) {
                switch (i) {
                    case kStop: return stop_seen_;
                    case kIdle: return Clock::now() >= deadline;
                    case kOutbound: return out_item_.has_value();
                    default: return read_item_.has_value() || control_seen_;
                }
            });
            if (!ready) {
                co_await waker_.wait_until(deadline);
                continue;
            }
            switch (*ready) {
                case kStop:
                    co_await close_on_stop(true, 0);
                    co_return Step::End;
                case kIdle:
                    log::warn(kLog, "ws: nothing heard from the server; reconnecting",
                              {{"secs", whole_seconds(config_.timings.idle_timeout)}});
                    co_return Step::Lost;
                case kOutbound: {
                    auto message = take_outbound();
                    if (!message) co_return Step::End;  // every sender gone: no Close frame
                    remember(*message);
                    auto outcome = co_await send(*message, send_deadline(), OnStop::Close);
                    const bool sent = outcome.kind == SendOutcome::Sent;
                    if (!sent) log_send_failure(outcome);
                    if (stop_seen_) {  // came during the send, which was part of the close
                        co_await close_on_stop(sent, sent ? 0 : 1);
                        co_return Step::End;
                    }
                    if (sent) continue;
                    if (kept_while_disconnected(*message)) keep(std::move(*message));
                    co_return Step::Lost;
                }
                default: {
                    Step step = co_await received();
                    if (step != Step::Go) co_return step;
                }
            }
        }
    }

    asio::awaitable<Step> received() {
        last_received_ = Clock::now();
        if (!read_item_) {
            // A ping (answered by the WebSocket layer) or a pong.
            control_seen_ = false;
            co_return Step::Go;
        }
        ReadResult item = std::move(*read_item_);
        read_item_.reset();
        if (item.ec) {
            if (end_of_stream(item.ec)) log::info(kLog, "ws closed by server");
            else log::warn(kLog, "ws read error", {{"error", item.ec.message()}});
            co_return Step::Lost;
        }
        if (!item.binary) co_return Step::Go;  // text is not part of the protocol
        auto decoded = v1::decode(item.data);
        if (auto* bad = std::get_if<v1::DecodeError>(&decoded)) {
            log::warn(kLog, "bad server frame", {{"error", bad->text}});
            co_return Step::Go;
        }
        heard_ = true;  // only a real message shows the service took the session
        auto& message = std::get<v1::ServerMessage>(decoded);
        if (const auto* error = std::get_if<v1::Error>(&message.msg))
            log::warn(kLog, "server error", {{"code", error->code}, {"msg", error->message}});
        // A full queue holds the client here (reading stops), but not the stop.
        if (!co_await deliver(std::move(message))) {
            co_await close_on_stop(true, 0);
            co_return Step::End;
        }
        co_return Step::Go;
    }

    // Sends what is still queued (the last frames and segment ends of the
    // meeting), all within one send time-out from the stop, then a Close
    // frame bounded by another. What could not be sent is dropped and
    // counted in `dropped_`, with `dropped` already lost; `usable` is false
    // once a send has failed.
    asio::awaitable<void> close_on_stop(bool usable, std::size_t dropped) {
        dropped_ += dropped;
        // Let a receive that has already completed reach its slot.
        co_await asio::post(strand_, asio::use_awaitable);
        const auto deadline = close_deadline_;
        while (auto message = next_queued()) {
            const auto now = Clock::now();
            if (!usable || now >= deadline) {
                ++dropped_;
                continue;
            }
            auto outcome = co_await send(*message, deadline, OnStop::Close);
            if (outcome.kind != SendOutcome::Sent) {
                log_send_failure(outcome);
                usable = false;
                ++dropped_;
            }
        }
        if (!usable) co_return;

        auto timer = std::make_shared<asio::steady_timer>(strand_, config_.timings.send_timeout);
        auto closed = std::make_shared<bool>(false);
        link_->async_close([timer, closed](error_code) {
            *closed = true;
            timer->cancel();
        });
        error_code ignored;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!*closed) link_->abort();
    }

    // Whatever the stop leaves unsent is dropped: what is still queued and,
    // when it came before the live loop (between attempts, while
    // connecting, or while the hello or the backlog went out), the backlog.
    // All of it is counted, with what the close could not send.
    asio::awaitable<void> count_dropped_at_stop() {
        // Let a receive that has already completed reach its slot.
        co_await asio::post(strand_, asio::use_awaitable);
        while (next_queued()) ++dropped_;
        dropped_ += backlog_.size();
        backlog_.clear();
        if (dropped_ > 0) log::warn(kLog, "ws stop: queued messages dropped", {{"count", dropped_}});
    }

    void connection_lost() {
        set_state(ConnState::Reconnecting);
        drop_link();
        // Only a connection that proved itself starts the pauses over.
        if (heard_ || Clock::now() - connected_at_ >= config_.timings.stable_after)
            pause_ = config_.timings.backoff_initial;
    }

    asio::awaitable<Step> back_off() {
        const auto deadline = Clock::now() + pause_;
        log::debug(kLog, "ws waiting before reconnecting", {{"ms", static_cast<long long>(pause_.count())}});
        enum { kTimer, kStop, kOutbound };
        for (;;) {
            arm_stop();
            arm_outbound();
            auto ready = pick(3, [&](std::size_t i) {
                switch (i) {
                    case kTimer: return Clock::now() >= deadline;
                    case kStop: return stop_seen_;
                    default: return out_item_.has_value();
                }
            });
            if (!ready) {
                co_await waker_.wait_until(deadline);
                continue;
            }
            if (*ready == kTimer) {
                pause_ = std::min(pause_ * 2, config_.timings.backoff_max);
                co_return Step::Go;
            }
            if (*ready == kStop) co_return Step::End;
            auto message = take_outbound();
            if (!message) co_return Step::End;
            hold(std::move(*message));
        }
    }

    rt::Executor strand_;
    WsConfig config_;
    rt::Receiver<v1::ClientMessage> outbound_;
    rt::Sender<v1::ServerMessage> inbound_;
    rt::WatchSender<ConnState> state_;
    rt::WatchReceiver<bool> shutdown_;
    rt::Waker waker_;
    std::mt19937 rng_;

    std::optional<WsUrl> url_;
    std::shared_ptr<asio::ssl::context> tls_;
    std::string setup_error_;     // retried like a failed attempt
    std::string unusable_error_;  // the address itself: the session fails

    ConnState published_ = ConnState::Connecting;
    v1::ClientMessage hello_;
    std::deque<v1::ClientMessage> backlog_;
    std::array<std::optional<v1::ClientMessage>, 3> slots_;  // pause/resume, langs, features
    Duration pause_;

    // Filled by operations in flight.
    bool stop_pending_ = false;
    bool stop_seen_ = false;
    Clock::time_point close_deadline_{};  // what is queued at the stop is sent by then
    std::size_t dropped_ = 0;             // messages the stop dropped
    bool out_pending_ = false;
    std::optional<std::optional<v1::ClientMessage>> out_item_;
    std::shared_ptr<Attempt> attempt_;
    std::uint64_t attempts_ = 0;
    std::optional<ConnectResult> connect_result_;
    std::uint64_t connect_generation_ = 0;

    std::shared_ptr<Link> link_;
    std::uint64_t link_generation_ = 0;
    bool read_pending_ = false;
    std::optional<ReadResult> read_item_;
    bool control_seen_ = false;
    Clock::time_point last_received_{};
    Clock::time_point connected_at_{};
    bool heard_ = false;
};

}  // namespace

asio::awaitable<void> run(WsConfig config, rt::Receiver<v1::ClientMessage> outbound,
                          rt::Sender<v1::ServerMessage> inbound, rt::WatchSender<ConnState> state,
                          rt::WatchReceiver<bool> shutdown) {
    // Everything the task does, and every completion it waits for, runs on
    // one strand, so its state needs no lock.
    rt::Executor strand = asio::make_strand(co_await asio::this_coro::executor);
    auto task = std::make_shared<Task>(strand, std::move(config), std::move(outbound), std::move(inbound),
                                       std::move(state), std::move(shutdown));
    co_await asio::co_spawn(strand, task->run(), asio::use_awaitable);
}

WsHandle spawn(rt::Executor executor, WsConfig config) {
    auto [out_tx, out_rx] = rt::make_queue<v1::ClientMessage>(executor, kQueueCapacity);
    auto [in_tx, in_rx] = rt::make_queue<v1::ServerMessage>(executor, kQueueCapacity);
    auto [state_tx, state_rx] = rt::make_watch<ConnState>(ConnState::Connecting);
    auto [stop_tx, stop_rx] = rt::make_watch<bool>(false);
    asio::co_spawn(executor,
                   run(std::move(config), std::move(out_rx), std::move(in_tx), std::move(state_tx), std::move(stop_rx)),
                   [](std::exception_ptr error) {
                       // Nothing may escape onto the run time's workers.
                       if (error) log::error(kLog, "ws: the client ended abnormally");
                   });
    return WsHandle{std::move(out_tx), std::move(in_rx), std::move(state_rx), std::move(stop_tx)};
}

WsHandle spawn(WsConfig config) {
    if (auto executor = rt::current_executor()) return spawn(*executor, std::move(config));
    log::error(kLog, "ws: no run time is current; the client does not start");
    auto [out_tx, out_rx] = rt::make_queue<v1::ClientMessage>(asio::system_executor(), kQueueCapacity);
    auto [in_tx, in_rx] = rt::make_queue<v1::ServerMessage>(asio::system_executor(), kQueueCapacity);
    auto [state_tx, state_rx] = rt::make_watch<ConnState>(ConnState::Closed);
    auto [stop_tx, stop_rx] = rt::make_watch<bool>(false);
    return WsHandle{std::move(out_tx), std::move(in_rx), std::move(state_rx), std::move(stop_tx)};
}

}  // namespace lorva::ws
