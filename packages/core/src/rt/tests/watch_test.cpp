/*
 * Checks a single-value channel in which receivers see the latest value and each tracks its own
 * changes. Waiting receivers run as coroutines on a Runtime, and their result tells a new value
 * (true) from a lost sender (false).
 */
#include "lorva/core/rt/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "lorva/core/rt/runtime.hpp"

namespace lorva::rt {
namespace {

namespace asio = boost::asio;

TEST(Watch, ReceiversSeeTheLatestValueAndTheirOwnChanges) {
    auto [tx, rx] = make_watch<int>(0);
    auto second = rx;
    EXPECT_FALSE(rx.has_changed());
    tx.set(1);
    tx.set(2);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.get_and_update(), 2);  // only the latest value is kept
    EXPECT_FALSE(rx.has_changed());
    // Updating through rx does not mark the value as seen for the copy.
    EXPECT_TRUE(second.has_changed());
    EXPECT_EQ(second.get(), 2);
    EXPECT_TRUE(tx.is_watched());
}

TEST(Watch, AWaitingReceiverWakesOnSetAndOnSenderGone) {
    Runtime runtime;
    auto [tx, rx] = make_watch<bool>(false);
    auto first = asio::co_spawn(runtime.executor(), rx.changed(), asio::use_future);
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    tx.set(true);
    EXPECT_TRUE(first.get());
    // Marks the value as seen, so the next changed() waits for something new.
    EXPECT_TRUE(rx.get_and_update());

    auto second = asio::co_spawn(runtime.executor(), rx.changed(), asio::use_future);
    tx.reset();
    EXPECT_FALSE(second.get());
    EXPECT_FALSE(rx.sender_alive());
    // Waiting again after the sender is gone completes at once.
    EXPECT_FALSE(asio::co_spawn(runtime.executor(), rx.changed(), asio::use_future).get());
}

TEST(Watch, IsWatchedOnlyWhileAReceiverLives) {
    auto [tx, rx] = make_watch<int>(0);
    {
        auto copy = rx;
        // Drops the original receiver, leaving the copy as the only one until its scope ends.
        rx = WatchReceiver<int>();
        EXPECT_TRUE(tx.is_watched());
    }
    EXPECT_FALSE(tx.is_watched());
}

}  // namespace
}  // namespace lorva::rt
