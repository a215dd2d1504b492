// The two tasks of a session that turn the streaming client's output into
// events: the relay (server messages into a bounded queue, waiting for room)
// and the listener (connection states and server messages to the listener).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "lorva/core/events.hpp"
#include "lorva/core/rt/queue.hpp"
#include "lorva/core/rt/watch.hpp"
#include "lorva/core/ws.hpp"

namespace lorva::engine {

inline constexpr std::size_t kRelayCapacity = 256;

// Stops the listener task. Events are delivered under `mutex`, so once
// abort() has returned no event of the task can still reach the listener.
class ListenerTaskControl {
public:
    void abort();
    // Calls `deliver` unless aborted, excluding abort() meanwhile.
    bool deliver_unless_aborted(const std::function<void()>& deliver);
    bool aborted() const { return aborted_.load(std::memory_order_acquire); }
    // How abort() wakes the waiting task (set by the task on its strand).
    void set_wake(std::function<void()> wake);

private:
    std::mutex mutex_;
    std::atomic<bool> aborted_{false};
    std::function<void()> wake_;
};

boost::asio::awaitable<void> relay_task(rt::Receiver<v1::ServerMessage> inbound, rt::Sender<v1::ServerMessage> out);

boost::asio::awaitable<void> listener_task(std::shared_ptr<EventListener> listener,
                                           rt::WatchReceiver<ws::ConnState> state,
                                           rt::Receiver<v1::ServerMessage> messages,
                                           std::shared_ptr<std::atomic<bool>> continuous,
                                           std::shared_ptr<ListenerTaskControl> control);

}  // namespace lorva::engine
