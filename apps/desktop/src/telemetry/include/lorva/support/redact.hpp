// Making diagnostics safe to leave the machine: secrets and e-mail addresses
// masked word by word, the home folder shown as "~", long text cut.
// Pure functions; characters are Unicode code points.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lorva::support {

// Every maximal run of non-white-space characters through redact_word; all
// white space stays where it was.
std::string redact(std::string_view line);

// One word: a "key=value" or "key:value" pair whose key looks secret has its
// value replaced by "<redacted>"; otherwise the value (or the whole word) is
// judged by mask_value. Quotes, brackets and commas around it stay.
std::string redact_word(std::string_view word);

// "<email>", "<redacted>", or nothing when the value may stay.
std::optional<std::string> mask_value(std::string_view value);

// Every occurrence of `home` replaced by "~" (unless home is "" or "/").
std::string mask_home(std::string_view text, std::string_view home);

// At most `max_chars` characters, ending in "…[truncated]" when cut.
std::string truncate_line(std::string_view text, std::size_t max_chars);

}  // namespace lorva::support
