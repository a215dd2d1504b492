// Time for watchdogs and time stamps: a monotonic clock with a sleep that a
// stop request ends early. `SteadyClock` is the real one; `ManualClock` moves
// only when a test advances it, so timing rules are tested without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>

namespace lorva::audio {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale; always greater than 0.
    virtual uint64_t now_ms() const = 0;
    // Waits `duration`; false when `stop` was requested first.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

class SteadyClock final : public Clock {
public:
    uint64_t now_ms() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
};

// The process's real clock.
Clock& steady_clock();

class ManualClock final : public Clock {
public:
    uint64_t now_ms() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;

    void advance(std::chrono::milliseconds duration);
    // Waits (in real time, up to `limit`) until some thread sleeps on this
    // clock and none is due: the sleepers have done what the last advance
    // allowed. False when that does not happen in time.
    bool wait_until_asleep(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    uint64_t now_ms_ = 1'000'000;
    std::multiset<uint64_t> sleepers_;  // wake-up times
};

}  // namespace lorva::audio
