/*
 * Converts float samples to mono and to little-endian 16-bit PCM without keeping state, and passes
 * events to a listener that may be absent.
 */
#include "lorva/core/audio.hpp"
#include "lorva/core/events.hpp"

#include <algorithm>
#include <cmath>

namespace lorva {

std::string_view channel_name(Channel channel) { return channel == Channel::Speaker ? "Speaker" : "Mic"; }

namespace audio {

std::vector<float> downmix_with(const std::vector<float>& samples, std::size_t channel_count) {
    if (channel_count <= 1) return samples;
    // Integer division drops an incomplete last frame: 7 stereo samples give 3 frames.
    const std::size_t frames = samples.size() / channel_count;
    std::vector<float> mono(frames);
    if (channel_count == 2) {
        for (std::size_t i = 0; i < frames; ++i) mono[i] = (samples[2 * i] + samples[2 * i + 1]) / 2.0f;
    } else {
        // Above two channels only the first sample of each frame is kept, with no averaging.
        for (std::size_t i = 0; i < frames; ++i) mono[i] = samples[i * channel_count];
    }
    return mono;
}

std::vector<uint8_t> f32_to_pcm16le(const std::vector<float>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float s = samples[i];
        int16_t v = 0;
        // NaN would pass through the clamp and make the integer cast undefined, so it becomes
        // silence.
        if (!std::isnan(s)) {
            // Full scale is symmetric: -1.0 gives -32767, never -32768, and 0.5 gives 16383 after
            // truncation.
            s = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
            v = static_cast<int16_t>(std::trunc(s));  // in range after the clamp
        }
        // Splitting the unsigned bit pattern keeps the sign: -2 is 0xFFFE, stored as FE, FF.
        auto u = static_cast<uint16_t>(v);
        out[2 * i] = static_cast<uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return out;
}

}  // namespace audio

namespace engine {

void emit(const std::shared_ptr<EventListener>& listener, Event event) {
    if (listener) listener->on_event(std::move(event));
}

}  // namespace engine
}  // namespace lorva
