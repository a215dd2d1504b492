/*
 * Measures silence as the time since the last loud level or reset, and reports it once until
 * either one re-arms it.
 */
#include "lorva/calldetect/silence_watch.hpp"

namespace lorva::calldetect {

void SilenceWatch::reset(Instant now) {
    limit_ = kCallSilentAfter;
    last_sound_ = now;
    fired_ = false;
}

bool SilenceWatch::on_level(Instant now, float level) {
    if (level >= kSilenceBreakLevel) {
        last_sound_ = now;
        fired_ = false;
        return false;
    }
    // Exactly 300 s is already enough to fire.
    if (fired_ || now - last_sound_ < limit_) return false;
    fired_ = true;
    return true;
}

}  // namespace lorva::calldetect
