#include "lorva/support/diagnostics.hpp"

#include "lorva/support/redact.hpp"
#include "lorva/utf8.hpp"

namespace lorva::support {
namespace {

constexpr std::string_view kDroppedNotice = "  \u2026 earlier lines dropped to fit the ticket\n";
constexpr std::string_view kMarker = "--- diagnostics attached by Lorva ---";

std::string on_off(bool on) { return on ? "on" : "off"; }

std::string features_text(const std::vector<FeatureSwitch>& switches) {
    if (switches.empty()) return "unknown";
    std::string out;
    for (const auto& s : switches) {
        if (!out.empty()) out += ", ";
        out += s.name + " " + on_off(s.on);
    }
    return out;
}

std::string two_digits(std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::string duration_text(std::uint64_t secs) {
    if (secs < 60) return std::to_string(secs) + "s";
    if (secs < 3600) return std::to_string(secs / 60) + "m " + two_digits(secs % 60) + "s";
    return std::to_string(secs / 3600) + "h " + two_digits(secs % 3600 / 60) + "m";
}

std::string Diagnostics::render(std::size_t budget_chars) const {
    std::string out;
    out += "app: " + version_text + " (" + build_kind + ")\n";
    out += "system: " + system_text + ", " + arch + "\n";
    out += "session: " + session_state;
    if (session_secs) out += " for " + duration_text(*session_secs);
    out += "\n";
    out += "languages: counterpart " + (counterpart_lang.empty() ? std::string("auto") : counterpart_lang) +
           " -> you " + target_lang + "\n";
    out += "features: " + features_text(feature_switches) + "\n";
    out += "speech recognition: " + speech_mode + " (" + speech_route + ")\n";
    out += "context preset in use: " + std::string(preset_in_use ? "yes" : "no") + "\n";
    out += "usage statistics: " + on_off(usage_stats) + "\n";
    out += "microphone: " + (microphone_name.empty() ? std::string("system default") : microphone_name) + "\n";
    out += "permissions: microphone " + mic_permission + ", system audio " + screen_permission + "\n";
    if (recent_errors.empty()) {
        out += "recent errors: none\n";
    } else {
        out += "recent errors (codes only, newest last, max " + std::to_string(kErrorRingSize) + "):\n";
        for (const auto& note : recent_errors) out += "  " + note.time + " " + note.code + "\n";
    }

    if (log_lines.empty()) {
        out += "log: not available\n";
        return truncate_line(out, budget_chars);
    }
    out += "log (" + log_path + "), last " + std::to_string(kLogLines) + " lines, each capped at " +
           std::to_string(kLogLineChars) + " characters:\n";
    // The notice's room is kept whether or not it is printed.
    std::size_t used = utf8::count(out) + utf8::count(kDroppedNotice);
    std::size_t kept = 0;
    for (auto line = log_lines.rbegin(); line != log_lines.rend(); ++line) {
        used += utf8::count(*line) + 3;
        if (used > budget_chars) break;
        ++kept;
    }
    if (kept < log_lines.size()) out += kDroppedNotice;
    for (auto line = log_lines.end() - static_cast<std::ptrdiff_t>(kept); line != log_lines.end(); ++line)
        out += "  " + *line + "\n";
    return out;
}

std::string compose(std::string_view body, const Diagnostics& diagnostics) {
    const std::string head = std::string(utf8::trim(body)) + "\n\n" + std::string(kMarker) + "\n";
    const std::size_t head_chars = utf8::count(head);
    const std::size_t budget = head_chars > kBudgetChars ? 0 : kBudgetChars - head_chars;
    return truncate_line(head + diagnostics.render(budget), kBudgetChars);
}

}  // namespace lorva::support
