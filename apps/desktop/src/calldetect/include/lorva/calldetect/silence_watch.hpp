// The watch that ends a call nobody speaks in: five minutes without a level
// of 0.02 or more on either channel.
//
// Threads: none of its own; not locked inside. Its owner keeps it behind a
// mutex, passes the current instant of its (injectable) clock, and resets it
// when a session starts or resumes after a pause.
#pragma once

#include <chrono>

namespace lorva::calldetect {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr float kSilenceBreakLevel = 0.02f;
inline constexpr auto kCallSilentAfter = std::chrono::seconds(300);

class SilenceWatch {
public:
    explicit SilenceWatch(Instant now) { reset(now); }

    // True once when the silence has lasted `limit`; a louder level re-arms it.
    bool on_level(Instant now, float level);
    void reset(Instant now);

private:
    std::chrono::nanoseconds limit_ = kCallSilentAfter;
    Instant last_sound_{};
    bool fired_ = false;
};

}  // namespace lorva::calldetect
