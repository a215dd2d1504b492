/*
 * Checks the store's text helpers directly, without opening a store: building a search query,
 * trimming, picking a summary's first line, labelling a speaker and formatting times. Most tests
 * walk a table of inputs and expected results with non-fatal checks, so one wrong row does not
 * hide the others. Only the local time test depends on process-wide state, the time zone, which it
 * sets inside its own scopes.
 */
#include "lorva/history/text.hpp"

#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"

namespace lorva::history {
namespace {

// Each word is quoted and followed by a star. The quotes turn OR and NOT into plain search words
// instead of FTS5 operators, and the star matches words that begin with the text. Input without
// any word gives an empty query.
TEST(HistoryText, FtsQuerySplitsAtAnythingButLettersNumbersAndApostrophe) {
    struct Case {
        std::string text, query;
    } cases[] = {
        {"Budget, Q3!", R"("Budget"* "Q3"*)"},
        {"bud", R"("bud"*)"},
        {"  ...  !?;", ""},
        {"", ""},
        {"don't", R"("don't"*)"},
        {"don\u2019t", R"("don"* "t"*)"},              // the typographic apostrophe splits
        {"'", R"("'"*)"},
        {"say \"hi\" OR NOT x", R"("say"* "hi"* "OR"* "NOT"* "x"*)"},
        {"бюджет—квартал", R"("бюджет"* "квартал"*)"},
        {"½ x² Ⅻ", R"("½"* "x²"* "Ⅻ"*)"},               // No and Nl numbers count
        {"a\u00a0b\u3000c", R"("a"* "b"* "c"*)"},      // no-break and ideographic spaces split
        {"会議の予算", R"("会議の予算"*)"},
        {"ab\xff" "cd", R"("ab"* "cd"*)"},             // invalid UTF-8 splits
        {"x*y(z)", R"("x"* "y"* "z"*)"},
    };
    for (const auto& c : cases) EXPECT_EQ(fts_query(c.text), c.query) << c.text;
}

// Only the ends are trimmed; the space inside "Anna B" stays.
TEST(HistoryText, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string text, trimmed;
    } cases[] = {
        {"  Anna  ", "Anna"},
        {"\u00a0Anna\u00a0", "Anna"},
        {"\u3000\t\r\nAnna B\u2029", "Anna B"},
        {"\u200bAnna", "\u200bAnna"},  // zero-width space is not White_Space
        {" \u00a0 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// Takes the first line that is not blank, trims it and strips leading Markdown marks: "- **Point**
// one" becomes "Point** one", closing stars kept.
TEST(HistoryText, SummaryFirstLine) {
    struct Case {
        std::string summary;
        // Empty text means a line was found but held only marks; no value means every line was
        // blank.
        std::optional<std::string> line;
    } cases[] = {
        {"## Title\nbody", "Title"},
        {"\n  \r\n\t- **Point** one  \r\nnext", "Point** one"},
        {"---\nreal text", ""},  // hyphens only: nothing left, utterances not consulted
        {"#\u00a0x", "\u00a0x"},   // only ASCII spaces are stripped after trimming
        {"plain", "plain"},
        {"   \n\r\n \u00a0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_first_line(c.summary), c.line) << c.summary;
}

// The microphone channel wins over any name. Otherwise the given name comes first, then the label,
// then "Them"; the channel is compared with case.
TEST(HistoryText, SpeakerLabel) {
    struct Case {
        std::string channel, speaker, name, label;
    } cases[] = {
        {"mic", "S1", "Anna", "You"},
        {"speaker", "S1", "Anna", "Anna"},
        {"speaker", "S1", "", "S1"},
        {"speaker", "", "", "Them"},
        {"Mic", "", "", "Them"},
    };
    for (const auto& c : cases) {
        Utterance u;
        u.channel = c.channel;
        u.speaker = c.speaker;
        u.speaker_name = c.name;
        EXPECT_EQ(speaker_label(u), c.label);
    }
}

// The fraction is left out when zero and otherwise has 3, 6 or 9 digits: 100,000 ns gives
// ".000100".
TEST(HistoryText, Rfc3339WithFewestFractionDigitsAndNumericOffset) {
    using std::chrono::seconds;
    const std::chrono::sys_seconds t{seconds{1'741'940'813}};  // 2025-03-14T08:26:53Z
    struct Case {
        uint32_t nanos;
        // Seconds east of UTC: -19800 turns 08:26:53 into 02:56:53-05:30.
        int32_t offset;
        std::string text;
    } cases[] = {
        {0, 3600, "2025-03-14T09:26:53+01:00"},
        {589'000'000, 3600, "2025-03-14T09:26:53.589+01:00"},
        {589'793'000, 3600, "2025-03-14T09:26:53.589793+01:00"},
        {1, 3600, "2025-03-14T09:26:53.000000001+01:00"},
        {100'000, 0, "2025-03-14T08:26:53.000100+00:00"},
        {0, -(5 * 3600 + 30 * 60), "2025-03-14T02:56:53-05:30"},
        {0, -9 * 3600, "2025-03-13T23:26:53-09:00"},  // the local date, not the UTC one
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(t, c.nanos, c.offset), c.text);
}

TEST(HistoryText, LocalTimeFollowsTheTimeZone) {
    const auto moment = std::chrono::sys_seconds{std::chrono::seconds{1'741'940'813}} + std::chrono::milliseconds{250};
    {
        // POSIX zone strings count westward, so "-5:30" means 5:30 ahead of UTC: 08:26:53 becomes
        // 13:56:53.
        test::ScopedTimeZone tz("<+0530>-5:30");
        EXPECT_EQ(format_local_rfc3339(moment), "2025-03-14T13:56:53.250+05:30");
    }
    {
        test::ScopedTimeZone tz("UTC0");
        EXPECT_EQ(format_local_rfc3339(moment), "2025-03-14T08:26:53.250+00:00");
    }
}

}  // namespace
}  // namespace lorva::history
