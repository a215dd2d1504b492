#include "lorva/clock.hpp"

namespace lorva {

uint64_t Clock::now_ms() const {
    auto since = monotonic().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + 1;
}

std::chrono::steady_clock::time_point RealClock::monotonic() const { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point RealClock::wall() const { return std::chrono::system_clock::now(); }

bool RealClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock held(lock);
    never.wait_for(held, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

const std::shared_ptr<Clock>& real_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start) : wall_(wall_start) {}

std::chrono::steady_clock::time_point ManualClock::monotonic() const {
    std::lock_guard held(lock_);
    return monotonic_;
}

std::chrono::system_clock::time_point ManualClock::wall() const {
    std::lock_guard held(lock_);
    return wall_;
}

bool ManualClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::unique_lock held(lock_);
    auto wake = monotonic_ + duration;
    auto entry = sleepers_.insert(wake);
    changed_.notify_all();
    bool woke = changed_.wait(held, stop, [&] { return monotonic_ >= wake; });
    sleepers_.erase(entry);
    changed_.notify_all();
    return woke;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard held(lock_);
    monotonic_ += duration;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    changed_.notify_all();
}

bool ManualClock::wait_until_asleep(std::chrono::milliseconds limit) {
    std::unique_lock held(lock_);
    return changed_.wait_for(held, limit, [&] { return !sleepers_.empty() && *sleepers_.begin() > monotonic_; });
}

}  // namespace lorva
