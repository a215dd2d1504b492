/*
 * Scores a window 1 or 0 by comparing its root mean square level with a threshold.
 */
#include <cmath>

#include "lorva/core/vad.hpp"

namespace lorva::engine {

float EnergyVad::speech_prob(std::span<const float> samples, uint32_t /*sample_rate*/) {
    // Without samples the mean below would be 0 / 0.
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (float x : samples) sum += x * x;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    return rms >= threshold_ ? 1.0f : 0.0f;
}

}  // namespace lorva::engine
