// Errors are values: an operation returns its result or a human-readable text
// that the user may see. Where a machine code applies, the text starts with
// "code: " (for example "busy: microphone source already started").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lorva {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// "code: text", the form of errors that carry a machine-readable code.
inline std::string coded(std::string_view code, std::string_view text) {
    std::string out;
    out.reserve(code.size() + 2 + text.size());
    out.append(code).append(": ").append(text);
    return out;
}

// The code of a "code: text" error, or empty when it has none.
inline std::string_view error_code(std::string_view error) {
    auto colon = error.find(": ");
    if (colon == std::string_view::npos || colon == 0) return {};
    for (char c : error.substr(0, colon))
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
    return error.substr(0, colon);
}

}  // namespace lorva
