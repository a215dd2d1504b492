// The meeting as a document: Markdown, or plain text for pasting anywhere.
// Texts go in as they are; every line the document writes ends with "\n".
#include <cstdio>

#include "lorva/history/history.hpp"
#include "lorva/history/text.hpp"

namespace lorva::history {
namespace {

// Hours are not split off: 3725 seconds gives "62 min 5 s".
std::string duration_text(int64_t duration_sec) {
    return std::to_string(duration_sec / 60) + " min " + std::to_string(duration_sec % 60) + " s";
}

// Minutes are not wrapped at the hour: 75:03, 100:00.
std::string clock_text(int64_t t_ms) {
    char out[48];
    // For 4,503,000 ms the minutes are 75 and the seconds 4503 % 60 = 3. Two 64-bit numbers and a
    // colon fit in the buffer, so n is the length really written.
    int n = std::snprintf(out, sizeof out, "%02lld:%02lld", static_cast<long long>(t_ms / 60'000),
                          static_cast<long long>(t_ms / 1'000 % 60));
    return std::string(out, static_cast<size_t>(n));
}

std::string source_text(const Langs& langs) { return langs.source.empty() ? "auto" : langs.source; }

// An utterance without a translation adds no line even when translations are included.
bool wants_translation(const Utterance& u, Translations translations) {
    return translations == Translations::Include && !u.translation.empty();
}

// Builds the document from top to bottom, leaving out the preset, summary and answers when they
// are empty. The transcript heading is written even when there are no utterances.
std::string render_markdown(const MeetingRecord& record, Translations translations) {
    const MeetingBrief& m = record.brief;
    std::string doc = "# Meeting " + m.started_at + "\n\n";
    doc += "- Duration: " + duration_text(m.duration_sec) + "\n";
    doc += "- Languages: " + source_text(m.langs) + " \u2192 " + m.langs.target + "\n";
    if (!m.preset_name.empty()) doc += "- Preset: " + m.preset_name + "\n";
    doc += "\n";
    if (!m.summary.empty()) doc += "## Summary\n\n" + std::string(trim_white_space(m.summary)) + "\n\n";
    doc += "## Transcript\n\n";
    for (const auto& u : record.utterances) {
        doc += "**" + speaker_label(u) + " [" + clock_text(u.t_start_ms) + "]:** " + u.original + "\n";
        if (wants_translation(u, translations)) doc += "> " + u.translation + "\n";
        // The blank line ends the paragraph or quote; without it Markdown would run the next
        // utterance into this one.
        doc += "\n";
    }
    if (!record.suggestions.empty()) {
        doc += "## AI answers\n\n";
        for (const auto& s : record.suggestions) {
            doc += "- " + s.text_target + "\n";
            // The two-space indent keeps the native text inside the list item above it.
            if (!s.text_native.empty()) doc += "  (" + s.text_native + ")\n";
        }
    }
    return doc;
}

// Unlike the Markdown form, this one carries neither the preset name nor the suggestions.
std::string render_plain_text(const MeetingRecord& record, Translations translations) {
    const MeetingBrief& m = record.brief;
    std::string doc = "Meeting " + m.started_at + "  (" + duration_text(m.duration_sec) + ", " + source_text(m.langs) +
                      " -> " + m.langs.target + ")\n\n";
    if (!m.summary.empty()) doc += "SUMMARY\n" + std::string(trim_white_space(m.summary)) + "\n\n";
    doc += "TRANSCRIPT\n";
    for (const auto& u : record.utterances) {
        doc += "[" + clock_text(u.t_start_ms) + "] " + speaker_label(u) + ": " + u.original + "\n";
        // The indent sets the translation apart from the lines that begin with a time.
        if (wants_translation(u, translations)) doc += "        " + u.translation + "\n";
    }
    return doc;
}

}  // namespace

Result<std::string> History::export_meeting(std::string_view id, ExportFormat format,
                                            Translations translations) const {
    auto record = get(id);  // the lock is held only while reading
    // Two outcomes are told apart here: a failed read passes on its own error, while a successful
    // read that found no meeting holds an empty optional. Past both checks the record is a private
    // copy, so rendering a long meeting does not block other users of the store.
    if (!record) return fail(record.error());
    if (!*record) return fail("meeting not found");
    return format == ExportFormat::PlainText ? render_plain_text(**record, translations)
                                             : render_markdown(**record, translations);
}

}  // namespace lorva::history
