/*
 * Checks the two parts of waiting on several things at once: picking a ready branch at random, and
 * a Waker that sleeps until notified or until a deadline. The picks use fixed seeds, while the
 * Waker runs in a coroutine on a strand.
 */
#include "lorva/core/rt/select.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <array>

namespace lorva::rt {
namespace {

namespace asio = boost::asio;

TEST(FirstReady, NoneReadyGivesNothing) {
    std::mt19937 rng(1);
    EXPECT_EQ(first_ready(4, [](std::size_t) { return false; }, rng), std::nullopt);
    // With no branches there is nothing to pick, even though the predicate would accept any.
    EXPECT_EQ(first_ready(0, [](std::size_t) { return true; }, rng), std::nullopt);
}

TEST(FirstReady, OnlyReadyBranchesArePickedAndNoneIsFavoured) {
    struct Case {
        std::array<bool, 4> ready;
    };
    for (auto c : {Case{{true, true, true, true}}, Case{{true, false, true, false}}, Case{{false, false, false, true}}}) {
        std::mt19937 rng(42);
        std::array<int, 4> picks{};
        constexpr int kRounds = 40000;
        for (int i = 0; i < kRounds; ++i) {
            auto pick = first_ready(4, [&](std::size_t k) { return c.ready[k]; }, rng);
            ASSERT_TRUE(pick);
            ASSERT_TRUE(c.ready[*pick]);
            ++picks[*pick];
        }
        int ready_count = 0;
        for (bool r : c.ready) ready_count += r;
        // A fixed seed keeps this deterministic; the shares are only checked
        // to be near even, not exact.
        for (std::size_t k = 0; k < 4; ++k) {
            if (!c.ready[k]) continue;
            double share = double(picks[k]) / kRounds;
            // With two ready branches each should get 0.5, so between 19200 and 20800 of the 40000
            // picks; a single ready branch gets them all.
            EXPECT_NEAR(share, 1.0 / ready_count, 0.02) << "branch " << k;
        }
    }
}

TEST(Waker, NotifyBeforeTheWaitEndsItAtOnceAndADeadlineEndsIt) {
    Runtime runtime;
    // The coroutine and the posted notify share one strand, so they never touch the Waker at the
    // same time.
    auto strand = asio::make_strand(runtime.executor());
    Waker waker(strand);
    auto task = [&]() -> asio::awaitable<int> {
        waker.notify();
        // This wait also uses up the notification, so the last wait needs a new one.
        co_await waker.wait_until(Clock::now() + std::chrono::hours(1));  // returns at once
        co_await waker.wait_until(Clock::now());                           // deadline already passed
        // Queued on the strand, this can run only once the coroutine gives it up by suspending.
        asio::post(strand, [&] { waker.notify(); });
        co_await waker.wait_until(Clock::now() + std::chrono::hours(1));  // woken by the post
        co_return 3;
    };
    EXPECT_EQ(asio::co_spawn(strand, task(), asio::use_future).get(), 3);
}

}  // namespace
}  // namespace lorva::rt
