#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>

#include "lorva/core/local_stt.hpp"

namespace lorva {

std::string strip_non_speech(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inside = false;
    bool pending_space = false;  // white space seen since the last kept word
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        switch (c) {
            case '(':
            case '[':
                inside = true;
                continue;
            case '*':
                inside = !inside;
                continue;
            case ')':
            case ']':
                if (inside) {
                    inside = false;
                    continue;
                }
                break;
            default:
                if (inside) continue;
        }
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            pending_space = true;
            continue;
        }
        if (pending_space && !out.empty()) out.push_back(' ');
        pending_space = false;
        // Invalid bytes are kept as they are, like any other non-space.
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace lorva
