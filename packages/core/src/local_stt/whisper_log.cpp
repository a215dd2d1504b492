#include "whisper_log.hpp"

#include <mutex>
#include <utility>

#include <whisper.h>

#include "lorva/log.hpp"

namespace lorva::local_stt {

namespace {

thread_local WhisperErrors* current_errors = nullptr;

// whisper writes a line in one or more calls (GGML_LOG_LEVEL_CONT carries on
// the previous level); lines are kept per thread until their newline.
thread_local std::string pending_line;
thread_local ggml_log_level pending_level = GGML_LOG_LEVEL_INFO;

void emit_line(ggml_log_level level, std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return;
    switch (level) {
        case GGML_LOG_LEVEL_ERROR:
            if (current_errors) current_errors->add(line);
            log::error(log_target, line);
            break;
        case GGML_LOG_LEVEL_WARN: log::warn(log_target, line); break;
        case GGML_LOG_LEVEL_DEBUG: log::trace(log_target, line); break;
        default: log::debug(log_target, line); break;
    }
}

// Called from whisper's and ggml's C code: nothing may unwind through it.
void on_whisper_log(ggml_log_level level, const char* text, void*) noexcept {
    if (!text) return;
    try {
        if (level != GGML_LOG_LEVEL_CONT) {
            // A new record ends one left without its newline.
            if (!pending_line.empty()) emit_line(pending_level, std::exchange(pending_line, {}));
            pending_level = level;
        }
        pending_line.append(text);
        for (auto newline = pending_line.find('\n'); newline != std::string::npos;
             newline = pending_line.find('\n')) {
            emit_line(pending_level, pending_line.substr(0, newline));
            pending_line.erase(0, newline + 1);
        }
    } catch (...) {
        // Out of memory, or a log output failing: the line is lost, the run goes on.
        pending_line.clear();
    }
}

}  // namespace

void route_whisper_log() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(on_whisper_log, nullptr); });
}

WhisperErrors::WhisperErrors() : outer_(current_errors) { current_errors = this; }

WhisperErrors::~WhisperErrors() { current_errors = outer_; }

std::string WhisperErrors::reason(std::string_view fallback) const {
    return lines_.empty() ? std::string(fallback) : lines_.front();
}

}  // namespace lorva::local_stt
