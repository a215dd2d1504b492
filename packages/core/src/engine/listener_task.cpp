#include "listener_task.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>

#include "lorva/core/rt/select.hpp"
#include "lorva/log.hpp"

namespace lorva::engine {

namespace {

constexpr const char* kLog = "engine";

// What the task's pending operations completed with; touched only on the
// task's strand. The waker lives in the task's frame and is unset when the
// task ends, so late completions find nobody to wake.
struct Slots {
    rt::Waker* waker = nullptr;
    bool state_pending = false;
    bool state_ready = false;
    bool state_changed = false;
    bool message_pending = false;
    bool message_ready = false;
    std::optional<v1::ServerMessage> message;

    void wake() {
        if (waker) waker->notify();
    }
};

// The event a server message becomes, if any.
std::optional<Event> event_of(v1::ServerMessage message) {
    return std::visit(
        [](auto&& m) -> std::optional<Event> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, std::monostate> || std::is_same_v<M, v1::SessionReady>)
                return std::nullopt;
            else
                return Event{std::move(m)};
        },
        std::move(message.msg));
}

}  // namespace

void ListenerTaskControl::abort() {
    // The flag first, so that the task delivers nothing new; the lock then
    // waits out a delivery already under way.
    aborted_.store(true, std::memory_order_release);
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = std::move(wake_);
    }
    if (wake) wake();
}

bool ListenerTaskControl::deliver_unless_aborted(const std::function<void()>& deliver) {
    std::lock_guard lock(mutex_);
    if (aborted_.load(std::memory_order_acquire)) return false;
    deliver();
    return true;
}

void ListenerTaskControl::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

boost::asio::awaitable<void> relay_task(rt::Receiver<v1::ServerMessage> inbound, rt::Sender<v1::ServerMessage> out) {
    while (auto message = co_await inbound.receive()) {
        if (!co_await out.send(std::move(*message))) break;
    }
}

boost::asio::awaitable<void> listener_task(std::shared_ptr<EventListener> listener,
                                           rt::WatchReceiver<ws::ConnState> state,
                                           rt::Receiver<v1::ServerMessage> messages,
                                           std::shared_ptr<std::atomic<bool>> continuous,
                                           std::shared_ptr<ListenerTaskControl> control) {
    auto strand = co_await boost::asio::this_coro::executor;
    rt::Waker waker(strand);
    auto slots = std::make_shared<Slots>();
    slots->waker = &waker;
    struct Unhook {
        std::shared_ptr<Slots> slots;
        ~Unhook() { slots->waker = nullptr; }
    } unhook{slots};
    control->set_wake([strand, slots] { boost::asio::post(strand, [slots] { slots->wake(); }); });
    auto rng = rt::seeded_rng();

    auto deliver = [&](Event event) {
        control->deliver_unless_aborted([&] { engine::emit(listener, std::move(event)); });
    };

    // The task ends once both the client's state and the message queue have
    // ended. The Stopped of a Closed waits for the queue: the client puts its
    // last messages (a refusal's Error among them) into its queue before it
    // reports Closed, yet they reach us through the relay, often after the
    // Closed itself; the queue closes soon after, when the client is gone.
    bool state_ended = false;
    bool messages_ended = false;
    bool closed = false;
    while (!control->aborted()) {
        if (state_ended && messages_ended) {
            if (closed) deliver(event::State{SessionState::Stopped});
            co_return;
        }
        if (!state_ended && !slots->state_pending && !slots->state_ready) {
            slots->state_pending = true;
            state.async_changed(boost::asio::bind_executor(strand, [slots](bool changed) {
                slots->state_pending = false;
                slots->state_ready = true;
                slots->state_changed = changed;
                slots->wake();
            }));
        }
        if (!messages_ended && !slots->message_pending && !slots->message_ready) {
            slots->message_pending = true;
            messages.async_receive(
                boost::asio::bind_executor(strand, [slots](std::optional<v1::ServerMessage> message) {
                    slots->message_pending = false;
                    slots->message_ready = true;
                    slots->message = std::move(message);
                    slots->wake();
                }));
        }
        auto ready = rt::first_ready(
            2, [&](std::size_t i) { return i == 0 ? slots->state_ready : slots->message_ready; }, rng);
        if (!ready) {
            co_await waker.wait_until(rt::Clock::time_point::max());
            continue;
        }
        if (*ready == 0) {
            slots->state_ready = false;
            if (!slots->state_changed) {  // the client is gone without a last state
                state_ended = true;
                continue;
            }
            const ws::ConnState now = state.get_and_update();
            if (now == ws::ConnState::Closed) {
                state_ended = true;
                closed = true;
                continue;
            }
            deliver(event::State{static_cast<SessionState>(static_cast<uint8_t>(now) + 1)});
            continue;
        }
        slots->message_ready = false;
        auto message = std::move(slots->message);
        slots->message.reset();
        if (!message) {  // the relay has ended
            messages_ended = true;
            continue;
        }
        if (auto* ready_msg = std::get_if<v1::SessionReady>(&message->msg)) {
            continuous->store(ready_msg->continuous_audio, std::memory_order_relaxed);
            log::info(kLog, "server session ready", {{"continuous", ready_msg->continuous_audio}});
            continue;
        }
        if (auto event = event_of(std::move(*message))) deliver(std::move(*event));
    }
}

}  // namespace lorva::engine
