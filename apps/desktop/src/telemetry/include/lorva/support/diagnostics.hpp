// The diagnostics block attached to a problem report: what was gathered
// (`Diagnostics`), its plain-text form within a character budget, the ticket
// message around it, and the prepared tail of the log file.
//
// Pure text work except `log_tail` and `system_text`, which read a file each
// (blocking, never failing). No shared state: any thread. Characters are
// Unicode code points throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorva/telemetry/error_note.hpp"

namespace lorva::support {

inline constexpr std::size_t kBudgetChars = 10'000;
inline constexpr std::uintmax_t kLogWindowBytes = 262'144;
inline constexpr std::size_t kLogLines = 50;
inline constexpr std::size_t kLogLineChars = 500;
inline constexpr std::size_t kErrorRingSize = 10;

struct FeatureSwitch {
    std::string name;
    bool on = false;
};

struct Diagnostics {
    std::string version_text;
    std::string build_kind = "release";
    std::string system_text;
    std::string arch = "x86_64";
    std::string session_state;
    std::optional<std::uint64_t> session_secs;  // only while a meeting is in progress
    std::string counterpart_lang;               // empty: detected automatically
    std::string target_lang;
    std::vector<FeatureSwitch> feature_switches;
    std::string speech_mode;
    std::string speech_route;  // "cloud" or "local"
    bool preset_in_use = false;
    bool usage_stats = false;
    std::string microphone_name;  // empty: the system default
    std::string mic_permission;   // "granted", "denied" or "unknown"
    std::string screen_permission;  // recording the other applications' sound (the system audio)
    std::vector<telemetry::ErrorNote> recent_errors;  // oldest first
    std::string log_path;                             // home shown as "~"; empty when unknown
    std::vector<std::string> log_lines;               // prepared, in file order

    // The block, one line feed after every line. `budget_chars` limits how
    // many log lines go in; without log lines the whole block is cut to it.
    // Lines before the log are never dropped, so a block whose head already
    // exceeds the budget comes back longer than the budget.
    std::string render(std::size_t budget_chars) const;
};

// "59s", "1m 00s", "59m 59s", "1h 00m", "1h 01m".
std::string duration_text(std::uint64_t secs);

// The last lines of the log file, redacted, with `home` shown as "~", each
// cut to kLogLineChars. Only the last kLogWindowBytes are read; when the
// read starts inside the file its first line is dropped, whole or not. An
// unreadable file gives no lines.
std::vector<std::string> log_tail(const std::filesystem::path& path, std::string_view home);

// The system's name for itself: PRETTY_NAME of the os-release file when it
// is 1 to 31 bytes, else "Linux (version unknown)".
std::string system_text(const std::filesystem::path& os_release = "/etc/os-release");

// The ticket message: the trimmed body, a blank line, the marker line, then
// the block within what is left of kBudgetChars; the whole cut to
// kBudgetChars.
std::string compose(std::string_view body, const Diagnostics& diagnostics);

}  // namespace lorva::support
