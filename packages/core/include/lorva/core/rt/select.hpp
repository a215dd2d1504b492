// Waiting on several events from one task, none of them favoured.
//
// A task keeps one operation in flight per event source (a queue receive, a
// signal change, a socket read), each completing on the task's strand into a
// slot the task owns and then calling Waker::notify(). The task loops:
//     if (auto i = first_ready(n, ready, rng)) handle(*i);
//     else co_await waker.wait_until(deadline);
// Deadlines are events too: ready once the clock has passed them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <random>

#include "lorva/core/rt/runtime.hpp"

namespace lorva::rt {

using Clock = std::chrono::steady_clock;

// The first index for which ready(i) holds, checking all n in turn from a
// start chosen uniformly at random.
template <class Ready>
std::optional<std::size_t> first_ready(std::size_t n, Ready&& ready, std::mt19937& rng) {
    if (n == 0) return std::nullopt;
    std::size_t start = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = (start + k) % n;
        if (ready(i)) return i;
    }
    return std::nullopt;
}

// Wakes one waiting task. Every member must be used on the task's strand.
class Waker {
public:
    explicit Waker(Executor strand) : timer_(std::move(strand)) {}

    // Ends the current wait, or the next one at once if none is in progress.
    void notify() {
        notified_ = true;
        timer_.cancel();
    }

    // Returns when notified or when the deadline has passed.
    boost::asio::awaitable<void> wait_until(Clock::time_point deadline);

private:
    boost::asio::steady_timer timer_;
    bool notified_ = false;
};

// A random engine seeded once per task.
std::mt19937 seeded_rng();

}  // namespace lorva::rt
