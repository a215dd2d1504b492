// Text rules of the history: the full-text query, Unicode trimming, the
// preview line, who-spoke labels and the stored time format.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/history/records.hpp"

namespace lorva::history {

// The most terms a search text becomes; words after these are ignored.
inline constexpr size_t kMaxSearchTerms = 32;

// The FTS5 query for a search text: every run of Unicode letters, numbers and
// ASCII apostrophes, up to the first kMaxSearchTerms, becomes a quoted prefix
// phrase ("budg"*), joined by spaces (AND). Empty when the text has nothing
// to search for.
std::string fts_query(std::string_view text);

// Removes Unicode White_Space (U+00A0 included) from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The preview taken from a summary: its first non-blank line, trimmed, with
// leading spaces, '#', '*' and '-' removed. Absent for an empty or blank
// summary (the caller then falls back to the first recognised utterance).
std::optional<std::string> summary_first_line(std::string_view summary);

// "You" for the microphone, else the given name, the diarised label or "Them".
std::string speaker_label(const Utterance& utterance);

// RFC 3339 with a numeric offset: 2025-03-14T09:26:53.589793+01:00. The
// fraction appears only when non-zero, with the fewest of 3, 6 or 9 digits
// that show it exactly; zero offset is "+00:00".
std::string format_rfc3339(std::chrono::sys_seconds utc_seconds, uint32_t nanoseconds, int32_t utc_offset_sec);
// The same for a moment in the machine's local time zone.
std::string format_local_rfc3339(std::chrono::system_clock::time_point moment);

}  // namespace lorva::history
