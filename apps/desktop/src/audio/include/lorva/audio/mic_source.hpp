// The mic channel: the user's microphone, recorded from a sound-server source
// at the source's own sample rate and channel count and handed on as float
// samples, otherwise untouched.
//
// A worker thread "lorva-mic" owns the open stream. It reopens the stream
// when the stream fails, when the server's default source changes while the
// default is in use, or when the source goes or changes its rate: after
// 550 ms, then 850, 1,450, 2,650, 5,050 and 5,250 ms, counted from the last
// good open and reset once a trouble comes 60 s or more after it; each
// reopen reports `CaptureEvent::Restarted`, and the ninth trouble in a row
// ends the worker with `CaptureEvent::Lost`. Chunk time stamps run on across
// reopens.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lorva/clock.hpp"
#include "lorva/core/audio.hpp"

namespace lorva::audio {

// The sample formats the microphone takes from the server as they are.
enum class MicFormat : uint8_t { F32, I16, I32, U16 };

std::string_view mic_format_name(MicFormat format);  // "F32", "I16", "I32", "U16"

// The format to record a source of the server's format `server_format`
// (libpulse's name, "s16le") in: its own when the table has it; formats the
// table lacks (24-bit, 8-bit, the other byte order) are recorded as F32,
// which the server converts to without touching rate or channels. A name the
// server does not know fails with "unsupported mic sample format {name}".
Result<MicFormat> mic_format_for(std::string_view server_format);

// Native-endian samples of `format` as floats: F32 as they are, I16 / 2^15,
// I32 / 2^31, U16 (v - 32768) / 2^15. A trailing partial sample is dropped.
std::vector<float> mic_samples_to_float(MicFormat format, std::span<const std::byte> bytes);

struct MicOptions {
    // A device name (description) that replaces the user's preference.
    std::optional<std::string> device;
    // Times the back-off and the chunk time stamps; the real clock when null.
    std::shared_ptr<Clock> clock;
    // Bounds every step of an open: connecting, the server's answers, the
    // stream and its listeners.
    std::chrono::milliseconds open_timeout{10000};
};

class MicSource final : public AudioSource {
public:
    explicit MicSource(MicOptions options = {});
    ~MicSource() override;
    MicSource(const MicSource&) = delete;
    MicSource& operator=(const MicSource&) = delete;

    // Opens the microphone on the worker and waits for the outcome, at most
    // about the open time-out. Errors: "busy: microphone source already
    // started", "no_input_device: no default microphone", "unsupported mic
    // sample format …", or the sound server's error with its step.
    Status start(std::unique_ptr<AudioSink> sink) override;
    // On return the worker has ended, the stream is closed and the sink has
    // been destroyed (on the worker). Returns at once on an idle source, and
    // within an open's time-out while a reopen is under way.
    void stop() override;

    struct Mailbox;

private:
    MicOptions options_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Mailbox> mailbox_;  // present while running
    std::jthread worker_;
};

}  // namespace lorva::audio
