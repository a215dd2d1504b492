/*
 * Text helpers for the store: they build full-text queries, trim white space, pick a preview line
 * and a speaker's label, and format times. None of them keeps state or touches the database. The
 * query and trimming code walks UTF-8 one code point at a time through ICU, so it never cuts a
 * valid character in half. Local times are made in two steps: one function finds the UTC offset
 * and the other does the formatting.
 */
#include "lorva/history/text.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lorva::history {
namespace {

// Letters and numbers of any script, and the ASCII apostrophe (so "don't"
// stays one token); everything else, invalid UTF-8 included, separates.
bool is_token_char(UChar32 c) {
    // U8_NEXT reports ill-formed bytes as a negative value, which must not reach the ICU property
    // look-ups.
    if (c < 0) return false;
    if (c == U'\'') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

// Makes each word a quoted prefix term: don't stop-it becomes "don't"* "stop"* "it"*. FTS5 reads
// the space between terms as AND, and the quotes keep words such as OR or NOT from acting as
// operators.
std::string fts_query(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t length = static_cast<int64_t>(text.size());
    std::string query;
    size_t terms = 0;
    // Byte offset where the open token began, or -1 when none is open.
    int64_t token_start = -1;
    auto close_token = [&](int64_t end) {
        if (token_start < 0) return;
        if (!query.empty()) query += ' ';
        // A token holds no double quote, so it needs no escaping.
        query += '"';
        query.append(text.substr(static_cast<size_t>(token_start), static_cast<size_t>(end - token_start)));
        query += "\"*";
        token_start = -1;
        ++terms;
    };
    // Each term costs the index a look-up of every word it starts, under the
    // store's lock: the rest of a pasted page is not read.
    for (int64_t i = 0; i < length && terms < kMaxSearchTerms;) {
        // U8_NEXT moves i past the character, so its start is saved first; a separator ends the
        // token there.
        int64_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (is_token_char(c)) {
            if (token_start < 0) token_start = at;
        } else {
            close_token(at);
        }
    }
    // Closes a word that runs to the end of the text. If the loop stopped at the term limit, no
    // token is open and this does nothing.
    close_token(length);
    return query;
}

// Returns a view into the given text, so the result must not outlive it. Invalid bytes do not
// count as white space and stop the trimming.
std::string_view trim_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int64_t begin = 0;
    int64_t end = static_cast<int64_t>(text.size());
    while (begin < end) {
        int64_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (!is_white_space(c)) break;
        begin = next;
    }
    while (end > begin) {
        // Step back to the lead byte of the last character, then decode it.
        int64_t start = end - 1;
        while (start > begin && end - start < 4 && (s[start] & 0xC0) == 0x80) --start;
        int64_t next = start;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        // If decoding does not finish exactly at end, the tail is not one whole character and is
        // kept. For a no-break space, C2 A0, the step back reaches C2 and both bytes go.
        if (next != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// Takes the first non-blank line and strips leading markers: "## Plan" gives "Plan". A line of
// markers alone, such as "---", gives an empty string, while nullopt means that every line was
// blank.
std::optional<std::string> summary_first_line(std::string_view summary) {
    while (!summary.empty()) {
        size_t lf = summary.find('\n');
        std::string_view line = summary.substr(0, lf);
        summary = lf == std::string_view::npos ? std::string_view{} : summary.substr(lf + 1);
        // A carriage return before the line feed is white space, so trimming drops it.
        std::string_view trimmed = trim_white_space(line);
        if (trimmed.empty()) continue;
        size_t skip = trimmed.find_first_not_of(" #*-");
        return std::string(skip == std::string_view::npos ? std::string_view{} : trimmed.substr(skip));
    }
    return std::nullopt;
}

// The first match wins: the microphone channel is "You" even if a name is set, then comes the
// given name, then the raw speaker value.
std::string speaker_label(const Utterance& utterance) {
    if (utterance.channel == "mic") return "You";
    if (!utterance.speaker_name.empty()) return utterance.speaker_name;
    if (!utterance.speaker.empty()) return utterance.speaker;
    return "Them";
}

std::string format_rfc3339(std::chrono::sys_seconds utc_seconds, uint32_t nanoseconds, int32_t utc_offset_sec) {
    using namespace std::chrono;
    // Adding the offset first lets plain calendar arithmetic yield the local date and time. floor,
    // unlike truncation, also gives the right day before 1970.
    const sys_seconds local = utc_seconds + seconds(utc_offset_sec);
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss time{local - day};

    char out[64];
    int n = std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                          static_cast<int>(time.seconds().count()));
    std::string text(out, static_cast<size_t>(n));

    // Keeps the fraction below one second; any excess is dropped, not carried. It is printed in
    // the shortest of three widths that loses nothing: 250000000 gives .250, 250000 gives .000250
    // and 1500 gives .000001500.
    nanoseconds %= 1'000'000'000u;
    if (nanoseconds != 0) {
        if (nanoseconds % 1'000'000u == 0) n = std::snprintf(out, sizeof out, ".%03u", nanoseconds / 1'000'000u);
        else if (nanoseconds % 1'000u == 0) n = std::snprintf(out, sizeof out, ".%06u", nanoseconds / 1'000u);
        else n = std::snprintf(out, sizeof out, ".%09u", nanoseconds);
        text.append(out, static_cast<size_t>(n));
    }

    // The sign is printed separately, so the division works on the magnitude: -12600 gives 3 hours
    // and 1800 / 60 = 30 minutes, written -03:30.
    const int32_t magnitude = std::abs(utc_offset_sec);
    n = std::snprintf(out, sizeof out, "%c%02d:%02d", utc_offset_sec < 0 ? '-' : '+', magnitude / 3600,
                      magnitude % 3600 / 60);
    text.append(out, static_cast<size_t>(n));
    return text;
}

std::string format_local_rfc3339(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // Rounding down keeps the remainder non-negative before the epoch too: -0.25 s becomes second
    // -1 plus 750000000 ns, which fits the unsigned parameter.
    const auto whole = floor<seconds>(moment);
    const auto nanos = duration_cast<nanoseconds>(moment - whole).count();
    const time_t t = static_cast<time_t>(whole.time_since_epoch().count());
    struct tm local{};
    // Called only for the UTC offset in force at that moment, daylight saving included; the date
    // fields it fills in are not used.
    localtime_r(&t, &local);
    return format_rfc3339(sys_seconds{whole.time_since_epoch()}, static_cast<uint32_t>(nanos),
                          static_cast<int32_t>(local.tm_gmtoff));
}

}  // namespace lorva::history
