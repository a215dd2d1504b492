/*
 * Checks the manual clock, which moves only when told to, and the real one against the system's
 * clocks. Sleepers run on their own threads and report through atomics, and each is joined before
 * the test reads its final result.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "lorva/clock.hpp"
#include "lorva/thread.hpp"

namespace lorva {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvanceMovesBothScalesAndNothingElseDoes) {
    ManualClock clock;
    const auto mono = clock.monotonic();
    const uint64_t ms = clock.now_ms();
    EXPECT_EQ(clock.wall(), ManualClock::kWallStart);
    EXPECT_GT(ms, 0u);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(clock.monotonic(), mono);

    clock.advance(1500ms + 250us);
    EXPECT_EQ(clock.monotonic() - mono, 1500ms + 250us);
    EXPECT_EQ(clock.wall() - ManualClock::kWallStart, 1500ms + 250us);
    // Whole milliseconds drop the fraction: 1500.25 counts as 1500.
    EXPECT_EQ(clock.now_ms() - ms, 1500u);

    const auto start = std::chrono::sys_days{std::chrono::March / 1 / 2024} + 9h;
    EXPECT_EQ(ManualClock(start).wall(), start);
}

TEST(ManualClock, ASleeperWakesOnlyWhenItsTimeHasCome) {
    ManualClock clock;
    std::atomic<int> woke{0};
    auto sleeper = spawn_named("lorva-test", [&](std::stop_token stop) {
        if (clock.sleep_for(1000ms, stop)) ++woke;
    });
    ASSERT_TRUE(clock.wait_until_asleep());
    clock.advance(999ms);
    // Waiting until it sleeps again makes the next check meaningful: the sleeper has had its
    // chance to wake at 999 of 1000 ms.
    ASSERT_TRUE(clock.wait_until_asleep());
    EXPECT_EQ(woke.load(), 0);
    clock.advance(1ms);
    sleeper.join();
    EXPECT_EQ(woke.load(), 1);
}

TEST(Clock, AStopRequestEndsASleepEarly) {
    ManualClock manual;
    for (Clock* clock : {static_cast<Clock*>(&manual), real_clock().get()}) {
        // The start value -1 differs from both outcomes, so a thread that never stored a result
        // would show.
        std::atomic<int> result{-1};
        auto sleeper = spawn_named("lorva-test", [&](std::stop_token stop) {
            result = clock->sleep_for(std::chrono::hours(1), stop) ? 1 : 0;
        });
        // Only the manual clock can tell that someone sleeps. With the real one the stop may come
        // before or during the sleep, and both must give false.
        if (clock == &manual) {
            ASSERT_TRUE(manual.wait_until_asleep());
        }
        sleeper.request_stop();
        sleeper.join();
        EXPECT_EQ(result.load(), 0);
    }
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(real_clock()->sleep_for(1ms, stopped.get_token())) << "a stop that came first";
}

TEST(RealClock, FollowsTheSystemClocks) {
    const auto& clock = *real_clock();
    const auto mono = clock.monotonic();
    std::stop_source never;
    EXPECT_TRUE(real_clock()->sleep_for(20ms, never.get_token()));
    EXPECT_GE(clock.monotonic() - mono, 20ms);
    // The two clocks are read one after the other, so they may differ a little.
    EXPECT_LE(std::chrono::abs(clock.wall() - std::chrono::system_clock::now()), 1s);
}

}  // namespace
}  // namespace lorva
