// Tests only: a Silero detector over the shared session whose every run
// fails after a successful start-up, as a run could fail in the field (out of
// memory, a runtime fault), which the real model cannot be made to do on cue.
#pragma once

#include <memory>
#include <string_view>

#include "lorva/core/vad.hpp"
#include "lorva/error.hpp"

namespace lorva::engine {

struct SileroVadSeam {
    // The text of the error that every run of such a detector reports.
    static constexpr std::string_view kRunError = "injected run failure";
    // Needs the real runtime (its start-up error otherwise).
    static Result<std::unique_ptr<SileroVad>> with_failing_runs();
};

}  // namespace lorva::engine
