/*
 * Turns each level report into at most one alarm. on_level() adds up loud time per channel from
 * the gaps between reports, on_transcript() zeroes that sum, and reset() restarts the clocks for a
 * new session. Time passes here only through the instants the caller hands in.
 */
#include "lorva/watchdog/watchdog.hpp"

#include <algorithm>

namespace lorva::watchdog {

void Watchdog::reset(Instant now) {
    started_ = now;
    last_ = {now, now};
    sound_ = {};
    stalled_fired_ = {};
    mic_heard_ = false;
    mic_silent_fired_ = false;
}

void Watchdog::on_transcript(std::size_t channel) {
    if (channel > kMic) return;
    sound_[channel] = {};
    stalled_fired_[channel] = false;
}

std::optional<Alarm> Watchdog::on_level(std::size_t channel, Instant now, float level) {
    if (channel > kMic) return std::nullopt;
    // A channel that fell quiet for a while (or a late report) counts at
    // most one second of sound.
    const auto gap = std::min<std::chrono::nanoseconds>(std::max(now - last_[channel], Instant::duration{}), kLongestGap);
    last_[channel] = now;

    if (channel == kMic) {
        if (level > kHeardLevel) {
            mic_heard_ = true;
        } else if (!mic_heard_ && !mic_silent_fired_ && now - started_ >= kMicSilentAfter) {
            mic_silent_fired_ = true;
            // Leaving early loses no sound: a level of 0.0001 or less could not reach the 0.05
            // that counts.
            return kMicSilent;
        }
    }
    if (level >= kSoundLevel) sound_[channel] += gap;
    if (sound_[channel] >= kStallAfter && !stalled_fired_[channel]) {
        stalled_fired_[channel] = true;
        return kSttStalled;
    }
    return std::nullopt;
}

}  // namespace lorva::watchdog
