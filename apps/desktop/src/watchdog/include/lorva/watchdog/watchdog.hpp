// The watch over a live session's input levels: "stt_stalled" when a channel
// has had 20 s of sound since its last transcript, "mic_silent" when the
// microphone has sent only silence for the first minute.
//
// Threads: none of its own; not locked inside. Its owner keeps it behind a
// mutex and passes the current instant of its (injectable) clock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace lorva::watchdog {

using Instant = std::chrono::steady_clock::time_point;

// Channels by index: 0 the speaker, 1 the microphone.
inline constexpr std::size_t kSpeaker = 0;
inline constexpr std::size_t kMic = 1;

struct Alarm {
    std::string_view code;
    std::string_view message;
    bool operator==(const Alarm&) const = default;
};

inline constexpr Alarm kSttStalled{"stt_stalled", "Sound is coming in but no text has come back for 20 seconds."};
inline constexpr Alarm kMicSilent{"mic_silent",
                                  "Your microphone has sent only silence since the call began. Check the microphone "
                                  "in the system sound settings."};

inline constexpr float kSoundLevel = 0.05f;
inline constexpr float kHeardLevel = 0.0001f;
inline constexpr auto kLongestGap = std::chrono::seconds(1);
inline constexpr auto kStallAfter = std::chrono::seconds(20);
inline constexpr auto kMicSilentAfter = std::chrono::seconds(60);

class Watchdog {
public:
    explicit Watchdog(Instant now) { reset(now); }

    // A level report of `channel` at `now`: an alarm to show, or nothing.
    std::optional<Alarm> on_level(std::size_t channel, Instant now, float level);
    // A new session: clocks restarted, counts and alarms cleared.
    void reset(Instant now);
    // A transcript on `channel` re-arms its stall alarm.
    void on_transcript(std::size_t channel);

private:
    Instant started_{};
    std::array<Instant, 2> last_{};
    std::array<std::chrono::nanoseconds, 2> sound_{};
    std::array<bool, 2> stalled_fired_{};
    bool mic_heard_ = false;
    bool mic_silent_fired_ = false;
};

}  // namespace lorva::watchdog
