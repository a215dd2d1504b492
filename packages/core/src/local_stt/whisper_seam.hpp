// The seam between LocalStt and whisper.cpp: the calls a recognition run
// makes on one whisper state. LocalStt serialises every call; an
// implementation need not be thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include <whisper.h>

#include "lorva/error.hpp"

namespace lorva::local_stt {

class Whisper {
public:
    virtual ~Whisper() = default;
    // A full recognition of the samples (whisper_full_with_state): 0 on
    // success, whisper's negative code otherwise. May throw.
    virtual int full(const whisper_full_params& params, std::span<const float> samples) = 0;
    // The result of the last successful run.
    virtual int n_segments() = 0;
    virtual const char* segment_text(int index) = 0;  // null when it cannot be read
    virtual int lang_id() = 0;                        // negative when there is none
};

// A whisper.cpp context over the model file and its one state. Errors:
// "load whisper model <path>: <reason>", "create whisper state: <reason>".
Result<std::unique_ptr<Whisper>> open_whisper(const std::filesystem::path& model);
// The same with another state step than whisper_init_state, for tests: a
// refused state cannot be had from whisper.cpp safely (its early failures
// free members not yet set, the later ones need more memory than there is).
using InitState = whisper_state* (*)(whisper_context*);
Result<std::unique_ptr<Whisper>> open_whisper(const std::filesystem::path& model, InitState init_state);

// The parameters of every run: greedy with best-of 1, `threads` threads, the
// language code given (never null), no translation, no context, no
// timestamps, nothing printed, blanks suppressed, temperature 0 and the full
// audio context; whisper's defaults for everything else.
whisper_full_params recognition_params(int threads, const char* language);

// Samples a run gets at least: shorter input is padded with zeros (1 s).
inline constexpr std::size_t min_samples = 16000;

}  // namespace lorva::local_stt
