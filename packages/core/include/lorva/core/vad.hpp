// Voice-activity detectors: the probability that a window of 16 kHz mono
// audio holds speech.
//
// SileroVad runs the Silero v5 model (built into the program) with ONNX
// Runtime, which is loaded at run time from the shared library the caller
// names (LORVA_ONNXRUNTIME) or, when it names none, at the path chosen at
// build time. The library, the model and one session are set up once per
// process, at the first SileroVad::create (whose library counts), and kept
// until the process ends; a failure is remembered and reported again to later
// callers without retrying.
//
// Ownership and threads: each channel owns its own detector (through its
// Segmenter) and calls it from one thread at a time, its capture thread.
// Detectors share only the immutable session, whose runs are safe from
// several threads at once, so the two channels never mix state. A run uses
// the calling thread only (ONNX Runtime keeps one idle helper thread of its
// own from its set-up).
// The first create()/default_vad() blocks while the library and model load
// (a few hundred milliseconds): call them where a session starts, not on a
// capture thread.
// speech_prob never throws and never blocks on a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lorva/error.hpp"

namespace lorva::engine {

class Vad {
public:
    virtual ~Vad() = default;
    // Probability in [0, 1] that the window is speech.
    virtual float speech_prob(std::span<const float> samples, uint32_t sample_rate) = 0;
    // "silero" or "energy": for logs.
    virtual std::string_view name() const = 0;
};

// Speech when the root mean square of the window reaches the threshold.
class EnergyVad final : public Vad {
public:
    explicit EnergyVad(float threshold = 0.01f) : threshold_(threshold) {}
    float speech_prob(std::span<const float> samples, uint32_t sample_rate) override;
    std::string_view name() const override { return "energy"; }
    float threshold() const { return threshold_; }

private:
    float threshold_;
};

// The Silero v5 model for 512-sample windows at 16 kHz. Each detector keeps
// its own recurrent state and the last 64 samples of its previous window,
// which the model reads before each new window (it does not recognise speech
// in bare windows); both start at zeros.
class SileroVad final : public Vad {
public:
    static constexpr std::size_t kWindow = 512;
    static constexpr uint32_t kSampleRate = 16000;

    // Loads the shared session on first use, from `onnxruntime` (empty: the
    // built-in path); the error says why Silero cannot run.
    static Result<std::unique_ptr<SileroVad>> create(std::string_view onnxruntime = {});

    ~SileroVad() override;
    SileroVad(const SileroVad&) = delete;
    SileroVad& operator=(const SileroVad&) = delete;

    // Runs one window (zero-padded when shorter, cut when longer; the rate is
    // ignored) and keeps the model's new state. A failed run is logged once
    // per detector and counts as silence (0.0), keeping the previous state.
    float speech_prob(std::span<const float> samples, uint32_t sample_rate) override;
    std::string_view name() const override { return "silero"; }

    struct Tensors;  // the detector's own input and output buffers

private:
    friend struct SileroVadSeam;  // tests: a detector whose runs fail
    explicit SileroVad(std::unique_ptr<Tensors> tensors);
    std::unique_ptr<Tensors> tensors_;
    bool run_failure_logged_ = false;
};

// Where ONNX Runtime is loaded from: `onnxruntime` (LORVA_ONNXRUNTIME) when
// not empty, else the library fetched by scripts/setup.
std::string onnxruntime_library_path(std::string_view onnxruntime);

// A SileroVad (loaded as SileroVad::create does), or, when Silero cannot run,
// an EnergyVad with threshold 0.01 after the warning "silero unavailable,
// falling back to energy VAD".
std::unique_ptr<Vad> default_vad(std::string_view onnxruntime = {});

}  // namespace lorva::engine
