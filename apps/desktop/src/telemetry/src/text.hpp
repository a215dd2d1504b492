// Unicode helpers shared by this module: code points, White_Space (ICU's
// property, not u_isWhitespace) and trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lorva::telemetry::text {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `pos` and advances past it; an invalid byte
// gives kInvalid and advances by one.
char32_t next(std::string_view s, std::size_t& pos);

bool is_white_space(char32_t c);
bool is_valid_utf8(std::string_view s);
std::size_t count_chars(std::string_view s);  // code points
std::string_view trim(std::string_view s);    // Unicode white space at both ends
bool has_white_space(std::string_view s);

}  // namespace lorva::telemetry::text
