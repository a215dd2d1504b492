// whisper.cpp and ggml log through a process-wide callback; this sends their
// lines to our log and lets a caller collect the errors of its own call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorva::local_stt {

inline constexpr std::string_view log_target = "core::local_stt";

// Installs the bridge to our log (once per process; later calls do nothing).
// whisper's info chatter goes to debug, its debug to trace.
void route_whisper_log();

// Collects the error lines that whisper.cpp logs on the calling thread while
// the object lives. Scopes nest; only the innermost collects.
class WhisperErrors {
public:
    WhisperErrors();
    ~WhisperErrors();
    WhisperErrors(const WhisperErrors&) = delete;
    WhisperErrors& operator=(const WhisperErrors&) = delete;

    void add(std::string line) { lines_.push_back(std::move(line)); }
    // The first error line, which names the cause; `fallback` when none came.
    std::string reason(std::string_view fallback) const;

private:
    std::vector<std::string> lines_;
    WhisperErrors* outer_;
};

}  // namespace lorva::local_stt
