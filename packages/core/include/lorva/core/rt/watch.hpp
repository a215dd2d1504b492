// Latest-value signal with change notification.
//
// make_watch<T>(initial) returns one WatchSender and a first WatchReceiver.
// - The sender stores a new value and wakes every receiver waiting for a
//   change. Dropping it also wakes them ("sender gone").
// - Receivers may be copied; each remembers which version it has seen and
//   can be used from one task at a time. Intermediate values may be missed:
//   only the latest one is kept.
// Any thread may use either end.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lorva::rt {

namespace detail {

template <class T>
struct WatchCore {
    // Posts the result to the waiting handler's own executor.
    using Waiter = std::move_only_function<void(bool)>;

    template <class Handler>
    static Waiter waiter(Handler handler) {
        auto ex = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
        return [ex, h = std::move(handler)](bool changed) mutable {
            boost::asio::post(ex, [h = std::move(h), changed]() mutable { std::move(h)(changed); });
        };
    }

    explicit WatchCore(T initial) : value(std::move(initial)) {}

    // Hands each waiter its result on its own executor, outside the lock.
    static void wake(std::vector<Waiter> waiters, bool changed) {
        for (auto& waiter : waiters) waiter(changed);
    }

    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
    std::vector<Waiter> waiters;
};

}  // namespace detail

template <class T>
class WatchSender {
public:
    WatchSender() = default;
    explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            reset();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~WatchSender() { reset(); }

    explicit operator bool() const { return core_ != nullptr; }

    // Stores the value and wakes the waiting receivers.
    void set(T value) {
        if (!core_) return;
        std::vector<typename detail::WatchCore<T>::Waiter> waiters;
        {
            std::lock_guard lock(core_->mutex);
            core_->value = std::move(value);
            ++core_->version;
            waiters.swap(core_->waiters);
        }
        detail::WatchCore<T>::wake(std::move(waiters), true);
    }

    // Whether any receiver is still alive.
    bool is_watched() const {
        if (!core_) return false;
        std::lock_guard lock(core_->mutex);
        return core_->receivers > 0;
    }

    // Gives up the sender; waiting receivers learn that it is gone.
    void reset() {
        if (!core_) return;
        auto core = std::move(core_);
        std::vector<typename detail::WatchCore<T>::Waiter> waiters;
        {
            std::lock_guard lock(core->mutex);
            core->sender_alive = false;
            waiters.swap(core->waiters);
        }
        detail::WatchCore<T>::wake(std::move(waiters), false);
    }

private:
    std::shared_ptr<detail::WatchCore<T>> core_;
};

template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;
    explicit WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->receivers;
        seen_ = core_->version;
    }
    WatchReceiver(const WatchReceiver& other) : core_(other.core_), seen_(other.seen_) {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->receivers;
    }
    WatchReceiver(WatchReceiver&& other) noexcept : core_(std::move(other.core_)), seen_(other.seen_) {}
    WatchReceiver& operator=(WatchReceiver other) noexcept {
        std::swap(core_, other.core_);
        std::swap(seen_, other.seen_);
        return *this;
    }
    ~WatchReceiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        --core_->receivers;
    }

    explicit operator bool() const { return core_ != nullptr; }

    // The latest value, without marking it seen.
    T get() const {
        std::lock_guard lock(core_->mutex);
        return core_->value;
    }

    // The latest value, marked seen.
    T get_and_update() {
        std::lock_guard lock(core_->mutex);
        seen_ = core_->version;
        return core_->value;
    }

    bool has_changed() const {
        std::lock_guard lock(core_->mutex);
        return core_->version != seen_;
    }

    bool sender_alive() const {
        std::lock_guard lock(core_->mutex);
        return core_->sender_alive;
    }

    // Completes with true once a value newer than the seen one is stored,
    // or with false when the sender is gone without one. Does not mark the
    // value seen. The handler runs on its associated executor.
    template <class Token>
    auto async_changed(Token&& token) {
        return boost::asio::async_initiate<Token, void(bool)>(
            [](auto handler, std::shared_ptr<detail::WatchCore<T>> core, std::uint64_t seen) {
                std::unique_lock lock(core->mutex);
                if (core->version != seen || !core->sender_alive) {
                    bool changed = core->version != seen;
                    lock.unlock();
                    std::vector<typename detail::WatchCore<T>::Waiter> one;
                    one.push_back(detail::WatchCore<T>::waiter(std::move(handler)));
                    detail::WatchCore<T>::wake(std::move(one), changed);
                    return;
                }
                core->waiters.push_back(detail::WatchCore<T>::waiter(std::move(handler)));
            },
            token, core_, seen_);
    }

    boost::asio::awaitable<bool> changed() { return async_changed(boost::asio::use_awaitable); }

private:
    std::shared_ptr<detail::WatchCore<T>> core_;
    std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto core = std::make_shared<detail::WatchCore<T>>(std::move(initial));
    return {WatchSender<T>(core), WatchReceiver<T>(core)};
}

}  // namespace lorva::rt
