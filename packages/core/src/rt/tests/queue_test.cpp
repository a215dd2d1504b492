/*
 * Checks the bounded queue from both ends: order, the full and closed results, and waiting sends
 * and receives. Plain calls run on the test thread, while awaited ones are spawned on a Runtime
 * and reported through futures. A queue ends for its receiver when the last sender is gone and the
 * buffer is drained, and for its senders when the receiver closes.
 */
#include "lorva/core/rt/queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lorva::rt {
namespace {

namespace asio = boost::asio;

// Blocks the calling thread until the coroutine finishes, so it must not be called from a worker.
// make_task lives until then, which keeps the captures of a coroutine lambda valid while it runs.
template <class F>
auto run_on(Runtime& runtime, F make_task) {
    return asio::co_spawn(runtime.executor(), make_task(), asio::use_future).get();
}

TEST(Queue, TrySendReportsFullAtCapacityAndKeepsOrder) {
    Runtime runtime;
    auto [tx, rx] = make_queue<int>(runtime.executor(), 3);
    EXPECT_EQ(tx.try_send(1), TrySend::Ok);
    EXPECT_EQ(tx.try_send(2), TrySend::Ok);
    EXPECT_EQ(tx.try_send(3), TrySend::Ok);
    EXPECT_EQ(tx.try_send(4), TrySend::Full);
    EXPECT_EQ(rx.try_receive(), 1);
    // The refused 4 was not kept: after this send the queue yields 2, 3, 5.
    EXPECT_EQ(tx.try_send(5), TrySend::Ok);
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(rx.try_receive(), 3);
    EXPECT_EQ(rx.try_receive(), 5);
    // Empty but not closed, because tx is still alive.
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    EXPECT_FALSE(rx.closed());
}

TEST(Queue, ClosesAfterTheLastSenderOnceDrained) {
    Runtime runtime;
    auto [tx, rx] = make_queue<int>(runtime.executor(), 2);
    auto tx2 = tx;
    ASSERT_EQ(tx.try_send(1), TrySend::Ok);
    ASSERT_EQ(tx2.try_send(2), TrySend::Ok);
    tx.reset();
    // One of two senders is gone, which is not enough to close.
    EXPECT_FALSE(rx.closed());
    tx2.reset();  // the end marker waits behind the full buffer
    auto got = run_on(runtime, [&rx]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> out;
        while (auto v = co_await rx.receive()) out.push_back(*v);
        co_return out;
    });
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    EXPECT_TRUE(rx.closed());
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(Queue, DroppedReceiverClosesForSendersAndFailsAWaitingSend) {
    Runtime runtime;
    auto [tx, rx] = make_queue<int>(runtime.executor(), 1);
    ASSERT_EQ(tx.try_send(1), TrySend::Ok);
    auto waiting = asio::co_spawn(runtime.executor(), tx.send(2), asio::use_future);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Closing has to release the send that is already waiting as well as refuse later ones.
    rx.close();
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(tx.try_send(3), TrySend::Closed);
    EXPECT_FALSE(run_on(runtime, [&tx] { return tx.send(4); }));
}

TEST(Queue, AwaitedSendWaitsForRoom) {
    Runtime runtime;
    auto [tx, rx] = make_queue<int>(runtime.executor(), 1);
    ASSERT_EQ(tx.try_send(1), TrySend::Ok);
    auto waiting = asio::co_spawn(runtime.executor(), tx.send(2), asio::use_future);
    // Taking 1 frees the only slot, which lets the pending send of 2 complete.
    EXPECT_EQ(run_on(runtime, [&rx] { return rx.receive(); }), 1);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(rx.try_receive(), 2);
}

TEST(Queue, TwoFloodingThreadsLoseNothingBeyondTheCountedFullResults) {
    Runtime runtime;
    // Up to 40000 messages compete for 256 slots, so sends may be refused; only accepted ones are
    // counted and expected.
    auto [tx, rx] = make_queue<int>(runtime.executor(), 256);
    constexpr int kPerThread = 20000;
    std::atomic<int> accepted{0};
    auto flood = [&accepted](Sender<int> sender, int base) {
        for (int i = 0; i < kPerThread; ++i)
            if (sender.try_send(base + i) == TrySend::Ok) accepted.fetch_add(1);
    };
    auto receiving = asio::co_spawn(
        runtime.executor(),
        [&rx]() -> asio::awaitable<std::vector<int>> {
            std::vector<int> out;
            while (auto v = co_await rx.receive()) out.push_back(*v);
            co_return out;
        },
        asio::use_future);
    {
        // Each thread gets its own copy of the sender. The bases lie further apart than the 20000
        // values sent, so a value tells which thread it came from.
        std::jthread a(flood, tx, 0);
        std::jthread b(flood, tx, 1000000);
        // The receiving loop ends only once all senders are gone, so the test drops its own too.
        // The threads are joined at the end of this block, which makes the accepted count final.
        tx.reset();
    }
    auto got = receiving.get();
    EXPECT_EQ(static_cast<int>(got.size()), accepted.load());
    // Each producer's messages arrive in the order it sent them.
    int last_a = -1, last_b = -1;
    for (int v : got) {
        // Values must strictly rise per producer, which rules out duplicates as well as
        // reordering.
        int& last = v < 1000000 ? last_a : last_b;
        EXPECT_LT(last, v);
        last = v;
    }
}

}  // namespace
}  // namespace lorva::rt
