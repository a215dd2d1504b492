// The exported documents, byte for byte against the golden files.
#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"

namespace lorva::history {
namespace {

// Builds two meetings with fixed times and compares their exported Markdown and plain text with
// stored documents. One meeting is filled with edge cases, the other has next to nothing in it.
// The expected text without translations is derived from the same stored documents by dropping
// marked lines, so no second set is needed. Clock and time zone are set before the first meeting
// starts, because start times are stamped from both.
std::string golden(const std::string& name) { return test::read_text(std::filesystem::path(LORVA_HISTORY_GOLDEN_DIR) / name); }

// Removes the lines that carry translations from a golden document.
std::string without_translations(const std::string& doc, std::string_view marker) {
    std::string out;
    size_t at = 0;
    while (at < doc.size()) {
        // end is one past the newline, so a kept line is copied with its own line break. This
        // relies on each line of the document, the last one included, ending in a newline.
        size_t end = doc.find('\n', at) + 1;
        std::string_view line(doc.data() + at, end - at);
        if (!line.starts_with(marker)) out.append(line);
        at = end;
    }
    return out;
}

// The fixture writes the meetings "full" and "bare" for each test. A change to their texts, times
// or order changes the exports and so needs new golden files.
class HistoryExport : public ::testing::Test {
protected:
    void SetUp() override {
        history_ = test::open_file(dir_ / "history.db", clock_);
        // Gives the start of "full" a fraction of a second: 00:53:20.589793 UTC.
        clock_->advance(std::chrono::microseconds(589'793));
        ASSERT_TRUE(history_->start_meeting("full", "de", "en", "Sales call"));
        ASSERT_TRUE(history_->set_summary("full", "\n  ## Summary of the call\nWe agreed on the Q3 budget.\n\n"));
        ASSERT_TRUE(history_->record_end("full", 125));
        // The times sit on both sides of a minute (59,999 and 60,000 ms) and of an hour (3,599,999
        // and 3,600,000 ms); 6,000,000 ms is 1 h 40 min. S1 speaks on both channels, S2 never gets
        // a name, and two rows have no speaker at all.
        struct U {
            const char* channel;
            int64_t t_ms;
            const char* original;
            const char* speaker;
            const char* translation;
        } utterances[] = {
            {"mic", 59'999, "Hello, can you hear me?", "S1", "Hallo, hörst du mich?"},
            {"speaker", 60'000, "Yes, loud and clear.", "S1", "Ja, laut und deutlich."},
            {nullptr, 0, "", "", "Nur Übersetzung"},  // only a translation arrived
            {"speaker", 3'599'999, "Multi\nline text", "S2", ""},
            {"speaker", 3'600'000, "Right.", "", ""},
            {"mic", 6'000'000, "Bye.", "", ""},
        };
        int n = 0;
        for (const auto& u : utterances) {
            const std::string id = "u" + std::to_string(n++);
            // A null channel skips the transcript, so u2 exists through its translation alone. The
            // number is still used up, which keeps the ids in step with the rows of the table.
            if (u.channel) {
                ASSERT_TRUE(history_->record_transcript({"full", id, u.channel, u.t_ms, u.t_ms + 900, u.original, u.speaker}));
            }
            if (*u.translation) {
                ASSERT_TRUE(history_->record_translation("full", id, u.translation));
            }
        }
        // Naming comes after the utterances are stored, so the name has to reach lines that were
        // recorded earlier.
        ASSERT_TRUE(history_->name_speaker("full", "S1", "Anna"));
        ASSERT_TRUE(history_->record_suggestion("full", {"u1", "Let's fix the date.", "Legen wir das Datum fest."}));
        ASSERT_TRUE(history_->record_suggestion("full", {std::nullopt, "Sounds good.", ""}));
        // 1 is the row id of the first suggestion in this new store, the one tied to u1.
        ASSERT_TRUE(history_->set_suggestion_accepted(1, true));

        // Takes the fraction off again: "bare" starts on a whole second, 01:53:20 UTC, which is
        // 02:53:20 in the pinned zone.
        clock_->advance(std::chrono::hours(1) - std::chrono::microseconds(589'793));
        ASSERT_TRUE(history_->start_meeting("bare", "", "ja", ""));
        // A summary of nothing but white space, as opposed to one that was never set.
        ASSERT_TRUE(history_->set_summary("bare", "  \n\t "));
    }

    // A failed export is reported here and gives an empty text, so the caller's comparison fails
    // as well instead of reading a missing value.
    std::string exported(std::string_view id, ExportFormat format, Translations translations = Translations::Include) {
        auto doc = history_->export_meeting(id, format, translations);
        EXPECT_TRUE(doc) << doc.error();
        return doc.value_or("");
    }

    // Declared first, so the zone is pinned before the store exists and restored after it is gone.
    test::ScopedTimeZone tz_{"<+01>-1"};
    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<History> history_;
};

TEST_F(HistoryExport, MatchesTheGoldenDocuments) {
    struct Case {
        const char* id;
        ExportFormat format;
        const char* file;
    } cases[] = {
        {"full", ExportFormat::Markdown, "full.md"},
        {"full", ExportFormat::PlainText, "full.txt"},
        {"bare", ExportFormat::Markdown, "bare.md"},
        {"bare", ExportFormat::PlainText, "bare.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(exported(c.id, c.format), golden(c.file)) << c.file;
}

// Translation lines begin with "> " in Markdown and with eight spaces in plain text. The searches
// for "Nur" and "Hallo" back up the comparison: if a marker matched no line and the option did
// nothing, both sides would still be equal.
TEST_F(HistoryExport, WithoutTranslationsDropsOnlyTheirLines) {
    const std::string md = exported("full", ExportFormat::Markdown, Translations::Omit);
    EXPECT_EQ(md, without_translations(golden("full.md"), "> "));
    EXPECT_EQ(md.find("Nur"), std::string::npos);
    const std::string txt = exported("full", ExportFormat::PlainText, Translations::Omit);
    EXPECT_EQ(txt, without_translations(golden("full.txt"), "        "));
    EXPECT_EQ(txt.find("Hallo"), std::string::npos);
}

// The match is exact in case and spacing, and anything else falls back to Markdown instead of
// being refused.
TEST_F(HistoryExport, OnlyExactTxtIsPlainText) {
    struct Case {
        const char* format;
        ExportFormat expected;
    } cases[] = {{"txt", ExportFormat::PlainText}, {"md", ExportFormat::Markdown},
                 {"markdown", ExportFormat::Markdown}, {"TXT", ExportFormat::Markdown},
                 {"", ExportFormat::Markdown},  {" txt", ExportFormat::Markdown}};
    for (const auto& c : cases) EXPECT_EQ(export_format_from(c.format), c.expected) << c.format;
}

// An unknown id is an error with a fixed text here, unlike get(), which succeeds with an empty
// result.
TEST_F(HistoryExport, UnknownMeeting) {
    auto doc = history_->export_meeting("nope", ExportFormat::Markdown, Translations::Include);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), "meeting not found");
}

}  // namespace
}  // namespace lorva::history
