// The sound test: plays a short built-in tone on the default output while a
// system-audio source (that does not leave this application out) records,
// and reports the loudest level it heard. It runs on a thread of its own,
// "lorva-audio-test", one test at a time in the process; a session must not
// start while it runs (`running`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "lorva/core/audio.hpp"
#include "lorva/error.hpp"

namespace lorva::audio {

// The built-in tone, a whole WAV file (288,044 bytes: 3.0 s of 16-bit mono at
// 48 kHz, loudest about -10 dBFS early, about -27 dBFS at its end).
std::span<const std::byte> test_tone_wav();

// The samples of a WAV file as mono floats: integers divided by
// 2^(bits - 1), floats as they are, each group of channel-count samples
// averaged (a short last group is still divided by the channel count).
// Errors: "parse test_tone.wav: …", or the error of a sample read.
Result<std::vector<float>> decode_tone(std::span<const std::byte> wav);

// Plays mono samples of `tone_rate_hz` on an output of another rate and
// channel count: each output frame takes the sample at the position (cut to
// a whole number) in every channel, silence past the end; the position
// moves on by tone rate / output rate per frame, from one call to the next.
class TonePlayer {
public:
    TonePlayer(std::vector<float> mono, uint32_t tone_rate_hz, uint32_t output_rate_hz, uint32_t channels);
    void fill(float* samples, std::size_t frames);
    double position() const { return position_; }

private:
    std::vector<float> mono_;
    uint32_t channels_;
    double position_ = 0.0;
    double step_;
};

// Keeps the largest absolute sample pushed (NaN ignored) in a shared peak.
class PeakSink final : public AudioSink {
public:
    struct Peak {
        std::mutex lock;
        float value = 0.0f;
    };
    explicit PeakSink(std::shared_ptr<Peak> peak) : peak_(std::move(peak)) {}
    void push(AudioChunk chunk) override;

private:
    std::shared_ptr<Peak> peak_;
};

// 20·log10(peak) dBFS, or -120.0 for a peak of 0.
double level_dbfs(float peak);

namespace sound_test {

// What one test ended with: "done" with the level heard, or "error" with the
// outermost message of what stopped it (level -120.0, not captured).
struct Outcome {
    bool done = false;
    bool captured = false;  // the level reached -50 dBFS
    double level_db = -120.0;
    std::string message;  // only for "error"
};

std::string_view phase(const Outcome& outcome);  // "done" or "error"

// Called once per test, on the test's thread, before the test counts as
// ended.
using Report = std::function<void(const Outcome&)>;

// Set from `start` until the test's thread has reported. Any thread.
bool running();

// Starts a test and returns once its thread runs. Errors: "audio test already
// running", "spawn audio test thread: …".
Status start(Report report);

// Asks a running test to end now; it stops within about 50 ms and reports as
// usual. Any thread.
void request_stop();

// Waits until the thread of the last test has ended (for quitting and tests).
void wait();

}  // namespace sound_test
}  // namespace lorva::audio
