// Bounded multi-producer queue on a Boost.Asio concurrent channel.
//
// make_queue<T>(executor, capacity) returns a Sender and a Receiver.
// - Senders may be copied and used from any thread. try_send never waits:
//   Ok, Full or Closed (the receiver is gone). send() is awaitable and waits
//   for room; it fails at once when the receiver goes away.
// - When the last Sender is gone the queue closes: the receiver still gets
//   every message queued before, then "closed" (std::nullopt).
// - The Receiver is move-only and used from one task at a time. Dropping it
//   closes the queue for the senders and discards what is queued.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lorva/core/rt/runtime.hpp"

namespace lorva::rt {

enum class TrySend { Ok, Full, Closed };

namespace detail {

// True once the io_context behind the executor was stopped for good.
bool run_time_stopped(const boost::asio::any_io_executor& executor);

template <class T>
struct QueueCore {
    // A message travels with an empty error code; the end marker that the
    // last sender leaves behind travels with error::eof.
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

    QueueCore(Executor ex, std::size_t capacity) : channel(std::move(ex), capacity) {}

    Channel channel;
    // Held while a waiting send registers and while the receiver closes, so
    // that no send can start waiting after the receiver has gone.
    std::mutex mutex;
    std::atomic<std::size_t> senders{1};
    std::atomic<bool> receiver_alive{true};
    std::atomic<bool> ended{false};  // the receiver has taken the end marker
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}
    Sender(const Sender& other) : core_(other.core_) {
        if (core_) core_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { reset(); }

    // Gives up this sender; the queue closes when it was the last one.
    void reset() {
        if (!core_) return;
        auto core = std::move(core_);
        if (core->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Queued behind everything sent before, so the receiver drains
            // first; it completes (and frees itself) when taken or when the
            // receiver closes the channel.
            // Not while the run time tears down: its pending operations,
            // the receiver's among them, are being destroyed.
            std::lock_guard lock(core->mutex);
            if (core->receiver_alive.load(std::memory_order_acquire) && !detail::run_time_stopped(core->channel.get_executor()))
                core->channel.async_send(boost::asio::error::eof, T{}, boost::asio::detached);
        }
    }

    explicit operator bool() const { return core_ != nullptr; }

    TrySend try_send(T message) {
        if (!core_ || !core_->receiver_alive.load(std::memory_order_acquire) || !core_->channel.is_open())
            return TrySend::Closed;
        if (core_->channel.try_send(boost::system::error_code{}, std::move(message))) return TrySend::Ok;
        return core_->channel.is_open() ? TrySend::Full : TrySend::Closed;
    }

    // Waits for room; completes with false when the receiver is gone (the
    // message is dropped). The handler runs on its associated executor.
    template <class Token>
    auto async_send(T message, Token&& token) {
        return boost::asio::async_initiate<Token, void(bool)>(SendInitiation{}, token, core_, std::move(message));
    }

    boost::asio::awaitable<bool> send(T message) {
        return async_send(std::move(message), boost::asio::use_awaitable);
    }

private:
    struct SendInitiation {
        template <class Handler>
        void operator()(Handler handler, std::shared_ptr<detail::QueueCore<T>> core, T message) const {
            auto ex = boost::asio::get_associated_executor(
                handler, core ? core->channel.get_executor() : Executor(boost::asio::system_executor()));
            // Always posted: the channel may complete inside the lock.
            Finish<decltype(ex), Handler> finish{ex, std::move(handler)};
            if (!core) {
                finish(false);
                return;
            }
            std::lock_guard lock(core->mutex);
            if (!core->receiver_alive.load(std::memory_order_acquire)) {
                finish(false);
                return;
            }
            core->channel.async_send(boost::system::error_code{}, std::move(message), std::move(finish));
        }
    };

    template <class Ex, class Handler>
    struct Finish {
        Ex ex;
        Handler handler;
        void operator()(bool sent) {
            boost::asio::post(ex, [h = std::move(handler), sent]() mutable { std::move(h)(sent); });
        }
        void operator()(boost::system::error_code ec) { (*this)(!ec); }
    };

    std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    explicit operator bool() const { return core_ != nullptr; }

    // True once every sender is gone and everything queued was taken.
    bool closed() const { return !core_ || core_->ended.load(std::memory_order_acquire); }

    // A message queued now, if any; std::nullopt also when closed().
    std::optional<T> try_receive() {
        std::optional<T> out;
        if (closed()) return out;
        auto core = core_;
        core->channel.try_receive([&](boost::system::error_code ec, T message) {
            if (ec) core->ended.store(true, std::memory_order_release);
            else out.emplace(std::move(message));
        });
        return out;
    }

    // Completes with the next message, or std::nullopt once the queue is
    // closed and empty (or this receiver was closed meanwhile). The handler
    // runs on its associated executor.
    template <class Token>
    auto async_receive(Token&& token) {
        return boost::asio::async_initiate<Token, void(std::optional<T>)>(
            [](auto handler, std::shared_ptr<detail::QueueCore<T>> core) {
                if (!core || core->ended.load(std::memory_order_acquire)) {
                    auto ex = boost::asio::get_associated_executor(handler, Executor(boost::asio::system_executor()));
                    boost::asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(std::optional<T>{}); });
                    return;
                }
                auto ex = boost::asio::get_associated_executor(handler, core->channel.get_executor());
                auto& channel = core->channel;
                channel.async_receive(boost::asio::bind_executor(
                    ex, [core = std::move(core), h = std::move(handler)](boost::system::error_code ec,
                                                                         T message) mutable {
                        if (ec) {
                            if (ec == boost::asio::error::eof) core->ended.store(true, std::memory_order_release);
                            std::move(h)(std::optional<T>{});
                        } else {
                            std::move(h)(std::optional<T>(std::move(message)));
                        }
                    }));
            },
            token, core_);
    }

    boost::asio::awaitable<std::optional<T>> receive() { return async_receive(boost::asio::use_awaitable); }

    // Refuses further messages and discards what is queued.
    void close() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive.store(false, std::memory_order_release);
            // Cancel first: once closed, the channel no longer tells waiting
            // senders from waiting receivers.
            core_->channel.cancel();
            core_->channel.close();
        }
        core_.reset();
    }

private:
    std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(Executor ex, std::size_t capacity) {
    auto core = std::make_shared<detail::QueueCore<T>>(std::move(ex), capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace lorva::rt
