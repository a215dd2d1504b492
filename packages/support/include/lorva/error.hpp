// One result shape: an operation returns Result<T> (its error a text the user may see) or, where
// callers must branch on the failure, std::expected<T, E> with a module struct E {Kind kind; std::string text; …}.
// No out-parameters, no structs of optionals; a text with a machine code is built with coded() ("busy: …").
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

}  // namespace lorva
