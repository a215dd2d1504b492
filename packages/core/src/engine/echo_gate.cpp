/*
 * Holds back chunks that are probably loudspeaker echo: Speaker chunks pass and leave their level
 * and time, against which the other channel's chunks are judged.
 */
#include "lorva/core/channel_sink.hpp"

namespace lorva::engine {

namespace {

// A clock that stepped back counts as no time passed.
MonoClock::duration since(MonoClock::time_point then, MonoClock::time_point now) {
    return now > then ? now - then : MonoClock::duration::zero();
}

}  // namespace

bool EchoGate::admit(Channel channel, float p, MonoClock::time_point now) {
    if (channel == Channel::Speaker) {
        if (p >= kLoud) {
            speaker_level_ = p;
            last_loud_at_ = now;
        }
        return true;
    }
    const bool echo_likely = last_loud_at_ && since(*last_loud_at_, now) < kEchoWindow && p >= kLoud;
    if (!echo_likely) return true;
    if (hold_until_ && now < *hold_until_) return true;
    // With a speaker level of 0.4, p must reach 0.2 as well as kOwnVoice; that opens the gate for
    // kHold.
    if (p >= kOwnVoice && p >= 0.5f * speaker_level_) {
        hold_until_ = now + kHold;
        return true;
    }
    return false;
}

}  // namespace lorva::engine
