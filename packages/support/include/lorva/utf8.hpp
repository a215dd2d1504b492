// UTF-8 helpers shared by the protocol decoder, the service client and the
// key commands. Header-only and free of other project headers, so that the
// fuzzed decoder can use it in its clang build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lorva::utf8 {

// Decodes the character at `i`. Returns false for a malformed sequence
// (bad lead or continuation byte, truncation, overlong form, surrogate, or a
// value past U+10FFFF); `len` is then 1.
inline bool decode_at(std::string_view s, std::size_t i, uint32_t& cp, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    len = 1;
    cp = c;
    if (c < 0x80) return true;
    std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t v = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        v = (v << 6) | (b & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    cp = v;
    len = n;
    return true;
}

inline bool valid(std::string_view s) {
    uint32_t cp;
    std::size_t len;
    for (std::size_t i = 0; i < s.size(); i += len)
        if (!decode_at(s, i, cp, len)) return false;
    return true;
}

// Malformed bytes become U+FFFD, one per byte.
inline std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    uint32_t cp;
    std::size_t len;
    for (std::size_t i = 0; i < s.size(); i += len) {
        if (decode_at(s, i, cp, len)) out.append(s.substr(i, len));
        else out.append("\xEF\xBF\xBD");
    }
    return out;
}

// Characters in valid UTF-8 text.
inline std::size_t count(std::string_view s) {
    std::size_t n = 0, len;
    uint32_t cp;
    for (std::size_t i = 0; i < s.size(); i += len, ++n) decode_at(s, i, cp, len);
    return n;
}

// The first `n` characters of valid UTF-8 text, never cut inside one.
inline std::string_view first(std::string_view s, std::size_t n) {
    std::size_t i = 0, len;
    uint32_t cp;
    for (std::size_t k = 0; i < s.size() && k < n; ++k, i += len) decode_at(s, i, cp, len);
    return s.substr(0, i);
}

// Unicode's White_Space property.
inline bool is_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Text without White_Space characters at either end.
inline std::string_view trim(std::string_view s) {
    std::size_t start = 0, len;
    uint32_t cp;
    while (start < s.size() && decode_at(s, start, cp, len) && is_white_space(cp)) start += len;
    std::size_t end = start, kept = start;
    while (end < s.size()) {
        bool ok = decode_at(s, end, cp, len);
        end += len;
        if (!ok || !is_white_space(cp)) kept = end;
    }
    return s.substr(start, kept - start);
}

}  // namespace lorva::utf8
