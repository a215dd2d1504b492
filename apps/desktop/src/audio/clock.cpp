/*
 * Provides real and hand-driven time behind one interface; in the manual clock, sleepers, advance
 * and the waiting test share one lock and one condition, so each change notifies all of them.
 */
#include "lorva/audio/clock.hpp"

namespace lorva::audio {

uint64_t SteadyClock::now_ms() const {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Adding 1 keeps the result above 0 even within the first millisecond.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + 1;
}

bool SteadyClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock held(lock);
    // Nothing notifies this local condition, so only the timeout or a stop ends the wait.
    never.wait_for(held, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

Clock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

uint64_t ManualClock::now_ms() const {
    std::lock_guard held(lock_);
    return now_ms_;
}

bool ManualClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::unique_lock held(lock_);
    auto wake = now_ms_ + static_cast<uint64_t>(duration.count());
    // Keeps the iterator so that erasing removes this sleeper alone when others share its wake
    // time.
    auto entry = sleepers_.insert(wake);
    changed_.notify_all();
    bool woke = changed_.wait(held, stop, [&] { return now_ms_ >= wake; });
    sleepers_.erase(entry);
    changed_.notify_all();
    return woke;
}

void ManualClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard held(lock_);
    now_ms_ += static_cast<uint64_t>(duration.count());
    changed_.notify_all();
}

bool ManualClock::wait_until_asleep(std::chrono::milliseconds limit) {
    std::unique_lock held(lock_);
    // After a 500 ms sleeper is advanced by 500, its entry is due and blocks this until it wakes
    // and erases it.
    return changed_.wait_for(held, limit, [&] { return !sleepers_.empty() && *sleepers_.begin() > now_ms_; });
}

}  // namespace lorva::audio
