#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lorva::telemetry::text {

char32_t next(std::string_view s, std::size_t& pos) {
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? kInvalid : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) {
    return c != kInvalid && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (next(s, i) == kInvalid) return false;
    return true;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
    return n;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t at = begin;
        if (!is_white_space(next(s, at))) break;
        begin = at;
    }
    s.remove_prefix(begin);
    // Walk forward remembering where the last non-space character ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next(s, i);
        if (!is_white_space(c)) end = i;
    }
    return s.substr(0, end);
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (is_white_space(next(s, i))) return true;
    return false;
}

}  // namespace lorva::telemetry::text
