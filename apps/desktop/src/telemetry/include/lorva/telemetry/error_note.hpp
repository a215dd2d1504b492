// One entry of the shell's ring of recent errors: when, and which code.
// Only the sanitised code is kept, never the message, so the ring can go
// into problem reports as it is.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lorva::telemetry {

struct ErrorNote {
    std::string time;  // UTC, RFC 3339, whole seconds, "Z"
    std::string code;  // a machine token, or "unknown"

    bool operator==(const ErrorNote&) const = default;
};

ErrorNote make_error_note(std::string_view code,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace lorva::telemetry
