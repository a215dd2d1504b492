// Percent-encoding for URL parts (RFC 3986): what the service client puts
// into paths and the sign-in flows into queries. Header-only and free of
// other project headers, so that the fuzzed request-line decoder can use it
// in its clang build.
#pragma once

#include <string>
#include <string_view>

namespace lorva {

// Every byte except ASCII letters, digits and "-._~" becomes "%XX" (upper
// case hexadecimal).
inline std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace lorva
