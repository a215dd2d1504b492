/*
 * Turns the first line of an HTTP request into the query values a sign-in redirect carries, and
 * holds the percent coding for both directions. decode_request_line takes the line's second word,
 * cuts out its query and decodes the values it recognises with urldecode; urlencode serves the
 * code that builds URLs and forms.
 */
#include "lorva/google_auth/redirect_request.hpp"

#include <cstdint>

#include "lorva/percent.hpp"
#include "lorva/utf8.hpp"

namespace lorva::google_auth {
namespace {

// The second word of `line`, words being separated by Unicode white space.
std::string_view second_word(std::string_view line) {
    std::size_t i = 0, len = 0;
    uint32_t cp = 0;
    auto skip = [&](bool white) {
        while (i < line.size() && utf8::decode_at(line, i, cp, len) && utf8::is_white_space(cp) == white) i += len;
    };
    skip(true);
    skip(false);
    skip(true);
    const std::size_t start = i;
    skip(false);
    return line.substr(start, i - start);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

DecodedRequestLine decode_request_line(std::string_view line, std::string_view awaited) {
    if (line.empty() || !utf8::valid(line)) return NotARequest{};
    const std::string_view target = second_word(line);
    const std::size_t question = target.find('?');
    // Only the first '?' splits: "/a?b?code=1" has the query "b?code=1", whose name "b?code"
    // matches nothing.
    std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    RedirectParams params;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            const std::string_view name = piece.substr(0, eq);
            std::optional<std::string>* slot = name == awaited ? &params.value
                                               : name == "state" ? &params.state
                                               : name == "error" ? &params.error
                                                                 : nullptr;
            // A repeated name overwrites, so the last one wins. "code=" stores an empty text,
            // while "code" without '=' leaves the slot unset.
            if (slot != nullptr) *slot = urldecode(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

std::string urlencode(std::string_view text) { return percent_encode(text); }

std::string urldecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    // An escape needs two hex digits after the '%', otherwise the '%' is kept as it stands: "%4"
    // and "%zz" come back unchanged, "%2B" gives '+'.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Escapes can spell bytes that are not UTF-8 even when the line itself was valid, so this step
    // comes after decoding: a lone "%C3" becomes U+FFFD.
    return utf8::lossy(bytes);
}

}  // namespace lorva::google_auth
