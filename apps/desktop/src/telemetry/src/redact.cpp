/*
 * Masks secrets and email addresses in text, and also shortens home paths and long lines. redact
 * splits a line at white space and passes each word to redact_word, which sets aside the
 * surrounding punctuation, separates a key from its value and lets mask_value judge what is left.
 * mask_home and truncate_line work independently of that path. No state is kept between calls.
 */
#include "lorva/support/redact.hpp"

#include "lorva/utf8.hpp"

#include <algorithm>
#include <array>

namespace lorva::support {
namespace {

constexpr std::string_view kWrapping = "\"'(),[]";

// Searched for anywhere inside a lowercased key, so these must be lowercase, and both "api_key"
// and "keyboard" match.
constexpr std::array<std::string_view, 11> kSecretFragments = {
    "token", "key", "secret", "password", "passwd", "authorization", "auth", "bearer", "credential", "refresh", "access",
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_email(std::string_view v) {
    auto at = v.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (v.find('.', at + 1) == std::string_view::npos) return false;
    if (at + 1 < v.size() && v[at + 1] == '.') return false;
    return !v.ends_with('.');
}

bool has_token_prefix(std::string_view value) {
    // Lowered once so that the prefixes match in any case; they must therefore be written in
    // lowercase.
    auto v = ascii_lower(value);
    if (v.size() >= 3 && (v.starts_with("sk-") || v.starts_with("sk_"))) return true;
    if (v.starts_with("eyj")) return true;
    if (v.size() >= 4)
        for (std::string_view p : {"gsk_", "phc_", "ghp_", "aiza"})
            if (v.starts_with(p)) return true;
    return false;
}

// Matches hex groups of 8, 4, 4, 4 and 12 digits, with an optional "anon-" in front. A sixth group
// fails inside the loop, and too few groups fail at the final count.
bool is_uuid_like(std::string_view v) {
    if (v.starts_with("anon-")) v.remove_prefix(5);
    constexpr std::array<std::size_t, 5> kLengths = {8, 4, 4, 4, 12};
    std::size_t part = 0;
    std::size_t start = 0;
    for (;;) {
        auto dash = v.find('-', start);
        auto piece = v.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (part >= kLengths.size() || piece.size() != kLengths[part] || !std::ranges::all_of(piece, is_hex)) return false;
        ++part;
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return part == kLengths.size();
}

// Requires both a digit and a letter, so a long plain word or a long number is not taken for a
// token. One character outside the accepted set rules the value out.
bool is_long_token(std::string_view v) {
    bool digit = false, letter = false;
    for (char c : v) {
        if (is_digit(c)) digit = true;
        else if (is_letter(c)) letter = true;
        else if (std::string_view("+-./=_").find(c) == std::string_view::npos) return false;
    }
    return digit && letter;
}

}  // namespace

std::optional<std::string> mask_value(std::string_view value) {
    if (is_email(value)) return "<email>";
    if (has_token_prefix(value)) return "<redacted>";
    // Counts characters, not bytes. The two rules above apply at any length; those below concern
    // values of 32 characters or more.
    if (utf8::count(value) < 32) return std::nullopt;
    // Must come before the long-token rule: a 36-character id usually mixes digits and letters and
    // would be masked there, but ids stay readable.
    if (is_uuid_like(value)) return std::nullopt;
    if (is_long_token(value)) return "<redacted>";
    return std::nullopt;
}

std::string redact_word(std::string_view word) {
    if (word.empty()) return {};
    auto begin = word.find_first_not_of(kWrapping);
    // A word made up of punctuation alone is returned unchanged. This also ensures that the search
    // for the end below finds a character.
    if (begin == std::string_view::npos) return std::string(word);
    auto end = word.find_last_not_of(kWrapping) + 1;
    auto core = word.substr(begin, end - begin);
    auto rebuild = [&](std::string_view new_core) {
        std::string out(word.substr(0, begin));
        out += new_core;
        out += word.substr(end);
        return out;
    };

    // Splits at the first separator. With `"token=abc",` the core is token=abc and sep is 5, and
    // the result is `"token=<redacted>",`. A separator at either edge leaves no pair, so the core
    // is judged as a whole.
    auto sep = core.find_first_of(":=");
    if (sep == std::string_view::npos || sep == 0 || sep == core.size() - 1) {
        auto mask = mask_value(core);
        return mask ? rebuild(*mask) : std::string(word);
    }
    auto key = core.substr(0, sep);
    auto value = core.substr(sep + 1);
    auto lowered = ascii_lower(key);
    bool secret = std::ranges::any_of(kSecretFragments, [&](std::string_view f) {
        return lowered.find(f) != std::string::npos;
    });
    // The key alone decides here, so even a short, ordinary-looking value is masked.
    if (secret) return rebuild(std::string(core.substr(0, sep + 1)) + "<redacted>");
    auto mask = mask_value(value);
    return mask ? rebuild(std::string(core.substr(0, sep + 1)) + *mask) : std::string(word);
}

std::string redact(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t word_start = 0;
    uint32_t cp;
    std::size_t len;
    for (std::size_t at = 0; at < line.size(); at += len) {
        // White space is copied as found, so the spacing of the line survives. The loop steps by
        // len, so decode_at has to set it even when it returns false.
        if (utf8::decode_at(line, at, cp, len) && utf8::is_white_space(cp)) {
            out += redact_word(line.substr(word_start, at - word_start));
            out += line.substr(at, len);
            word_start = at + len;
        }
    }
    // The last word has no white space after it to trigger the loop.
    out += redact_word(line.substr(word_start));
    return out;
}

std::string mask_home(std::string_view text, std::string_view home) {
    // An empty home would match at every position without advancing, so the loop would never end;
    // "/" would turn each slash into '~'.
    if (home.empty() || home == "/") return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto hit = text.find(home, pos);
        if (hit == std::string_view::npos) break;
        out += text.substr(pos, hit - pos);
        out += '~';
        pos = hit + home.size();
    }
    out += text.substr(pos);
    return out;
}

std::string truncate_line(std::string_view text, std::size_t max_chars) {
    if (utf8::count(text) <= max_chars) return std::string(text);
    constexpr std::string_view kMarker = "\u2026[truncated]";
    // The marker is 12 characters long, so a limit of 20 keeps 8 characters of text. Below 12 no
    // text is kept and the marker is returned whole.
    std::size_t keep = max_chars >= 12 ? max_chars - 12 : 0;
    return std::string(utf8::first(text, keep)) + std::string(kMarker);
}

}  // namespace lorva::support
