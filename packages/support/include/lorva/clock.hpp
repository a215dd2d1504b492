// Time for watchdogs, timers and time stamps: a monotonic scale, the wall
// time, and a sleep that a stop request ends early. `RealClock` is the
// process's own; `ManualClock` moves only when a test advances it, so timing
// rules are tested without sleeping. Modules take a `Clock` from their owner
// instead of reading the time themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

namespace lorva {

class Clock {
public:
    virtual ~Clock() = default;
    // Never goes back; changes of the wall time do not move it.
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
    // The time of day, for time stamps people read.
    virtual std::chrono::system_clock::time_point wall() const = 0;
    // Waits `duration` on the monotonic scale; false when `stop` was
    // requested first.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;

    // Whole milliseconds of the monotonic scale; always greater than 0.
    uint64_t now_ms() const;
};

class RealClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic() const override;
    std::chrono::system_clock::time_point wall() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
};

// The process's real clock, shared by whoever is given no other.
const std::shared_ptr<Clock>& real_clock();

class ManualClock final : public Clock {
public:
    // 2025-03-15T00:53:20Z: a fixed start, so that stamps in tests are known.
    static constexpr std::chrono::sys_seconds kWallStart{std::chrono::seconds{1'742'000'000}};

    explicit ManualClock(std::chrono::system_clock::time_point wall_start = kWallStart);

    std::chrono::steady_clock::time_point monotonic() const override;
    std::chrono::system_clock::time_point wall() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;

    // Moves both scales forward and wakes the sleepers that are due.
    void advance(std::chrono::nanoseconds duration);
    // Waits (in real time, up to `limit`) until some thread sleeps on this
    // clock and none is due: the sleepers have done what the last advance
    // allowed. False when that does not happen in time.
    bool wait_until_asleep(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    std::chrono::steady_clock::time_point monotonic_{std::chrono::seconds(1'000)};
    std::chrono::system_clock::time_point wall_;
    std::multiset<std::chrono::steady_clock::time_point> sleepers_;  // wake-up times
};

}  // namespace lorva
