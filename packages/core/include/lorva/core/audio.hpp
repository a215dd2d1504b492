// The seam between capture sources and the speech engine.
//
// A source is started with a sink and pushes float audio into it from its own
// capture thread. Nothing here locks or blocks; threads and queues belong to
// the users of the seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lorva/error.hpp"

namespace lorva {

enum class Channel : uint8_t {
    Speaker = 0,  // the sound of other applications: the other side of the call
    Mic = 1,      // the user's microphone
};

// "Speaker" or "Mic": used in log records and recognition thread names.
std::string_view channel_name(Channel channel);

// The number a protocol message carries for a channel (value + 1).
constexpr int32_t wire_channel(Channel channel) { return static_cast<int32_t>(channel) + 1; }

struct AudioChunk {
    std::vector<float> samples;  // interleaved: sample c of frame i at i * channel_count + c
    uint64_t t_ms = 0;           // from the start of the source, on its own clock
    uint32_t sample_rate = 0;    // frames per second
    uint16_t channel_count = 0;  // interleaved channels per frame
    Channel channel = Channel::Speaker;
};

// Consumes chunks. Called by one thread at a time, in capture order, on a
// real-time capture thread: must return quickly and never wait on the network.
// Built on the thread that starts the session and used on the capture thread.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void push(AudioChunk chunk) = 0;
};

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Takes the sink and begins pushing into it from the capture thread, or
    // says why capture cannot begin.
    virtual Status start(std::unique_ptr<AudioSink> sink) = 0;
    // Ends capture. On return no further push happens and the sink has been
    // destroyed. Does nothing and succeeds on an idle source.
    virtual void stop() = 0;
};

namespace audio {

// Mono samples of interleaved audio: 0 or 1 channel copies; 2 channels
// average each frame; more take channel 0. A trailing partial frame is dropped.
std::vector<float> downmix_with(const std::vector<float>& samples, std::size_t channel_count);

// 16-bit signed little-endian PCM: clamp to [-1, 1], scale by 32767 in float,
// truncate toward zero; NaN becomes 0. Never produces -32768.
std::vector<uint8_t> f32_to_pcm16le(const std::vector<float>& samples);

}  // namespace audio
}  // namespace lorva

template <>
struct std::hash<lorva::Channel> {
    std::size_t operator()(lorva::Channel c) const noexcept { return std::hash<uint8_t>{}(static_cast<uint8_t>(c)); }
};
