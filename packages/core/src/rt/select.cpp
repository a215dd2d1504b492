/*
 * Suspends a coroutine until a deadline or a notification, and seeds random generators from the
 * system device.
 */
#include "lorva/core/rt/select.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lorva::rt {

boost::asio::awaitable<void> Waker::wait_until(Clock::time_point deadline) {
    if (!notified_ && Clock::now() < deadline) {
        timer_.expires_at(deadline);
        boost::system::error_code ec;
        // The error code absorbs a cancelled timer, which would otherwise throw here.
        co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    // Cleared on every path, so a notification ends one wait only.
    notified_ = false;
}

std::mt19937 seeded_rng() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
}

}  // namespace lorva::rt
