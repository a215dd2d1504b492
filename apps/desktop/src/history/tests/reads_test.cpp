// Listing, reading one meeting, the transcript and search.
#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"

namespace lorva::history {
namespace {

using test::TempDir;

// Checks what the store gives back: pages of meetings, single records, transcripts and search
// hits, most of them compared as exact ids, texts or JSON. Data goes in through the recording
// calls, except where a test needs hundreds of meetings or a damaged index and uses a second
// connection to the file. Start times are texts compared by sort order, so this helper must build
// the same text as the SQL that inserts the meetings: 401 gives 00:06:41 in both. The search tests
// share a fixture with two meetings a minute apart, which fixes the order of the hits.
std::string started(int i) {
    char out[40];
    std::snprintf(out, sizeof out, "2025-01-01T%02d:%02d:%02d+00:00", i / 3600, i / 60 % 60, i % 60);
    return out;
}

// Meetings come newest first, and a cursor keeps those that start strictly before it: the start of
// m401 gives m400 down to m351. No limit means 50; other limits are brought into 1 to 500, so 0
// gives one meeting and 10,000 gives 500, which leaves out m001.
TEST(HistoryReads, ListLimitsAndCursors) {
    TempDir dir;
    const auto path = dir / "history.db";
    // Opening comes first because it creates the meetings table that the raw insert below fills.
    auto history = test::open_file(path);
    // 501 meetings m001…m501, one second apart.
    test::exec_raw(path,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
                   "INSERT INTO meetings(id, started_at) SELECT printf('m%03d', i), "
                   "printf('2025-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60) FROM n");
    struct Case {
        std::optional<std::string> cursor;
        std::optional<uint32_t> limit;
        size_t count;
        std::string first, last;
    } cases[] = {
        {std::nullopt, std::nullopt, 50, "m501", "m452"},
        {std::nullopt, 0, 1, "m501", "m501"},
        {std::nullopt, 10'000, 500, "m501", "m002"},
        {std::nullopt, 4'294'967'295u, 500, "m501", "m002"},
        {"", std::nullopt, 0, "", ""},  // every start sorts after the empty text
        {started(401), std::nullopt, 50, "m400", "m351"},
        {started(3), 10, 2, "m002", "m001"},
        {started(1), std::nullopt, 0, "", ""},
        {"9999", 3, 3, "m501", "m499"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor.value_or("(none)") + " / " + (c.limit ? std::to_string(*c.limit) : "(none)"));
        auto briefs = history->list(c.cursor, c.limit);
        ASSERT_TRUE(briefs) << briefs.error();
        ASSERT_EQ(briefs->size(), c.count);
        // front() and back() must not be called on an empty page.
        if (c.count == 0) continue;
        EXPECT_EQ(briefs->front().id, c.first);
        EXPECT_EQ(briefs->back().id, c.last);
    }
}

// The clock is not moved between the two starts, so both meetings carry the same start text and
// the row order has to break the tie.
TEST(HistoryReads, EqualStartsListLaterRowFirstAndOpenMeetingsHaveNoEnd) {
    test::ClockedStore store;
    auto& history = store.history;
    ASSERT_TRUE(history->start_meeting("x", "", "en", ""));
    ASSERT_TRUE(history->start_meeting("y", "", "en", ""));
    auto briefs = *history->list(std::nullopt, std::nullopt);
    ASSERT_EQ(briefs.size(), 2u);
    EXPECT_EQ(briefs[0].id, "y");
    EXPECT_EQ(briefs[1].id, "x");
    EXPECT_EQ(briefs[0].ended_at, std::nullopt);
    EXPECT_EQ(briefs[0].duration_sec, 0);
    EXPECT_EQ(to_json(briefs[0])["endedAt"], nullptr);
    // The cursor is a start time and not a row, so x, which shares its start with y, is not listed
    // after y either.
    EXPECT_TRUE(history->list(briefs[0].started_at, std::nullopt)->empty());

    // A meeting that does not exist is no error: the call succeeds and the optional inside it is
    // empty.
    auto missing = history->get("nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// The first line of the summary that is not blank wins, without its heading marks and outer
// spaces. "---" gives an empty result and falls back neither to "Text" nor to "hello". A summary
// of white space counts as none; then the first utterance with an original is taken, its spaces
// kept, and translation-only ones are passed over.
TEST(HistoryReads, FirstLineFromSummaryOrFirstRecognisedUtterance) {
    struct Case {
        std::string summary;
        std::vector<std::pair<std::string, std::string>> utterances;  // original, translation
        std::string first_line;
    } cases[] = {
        {"\n## Weekly sync \n- item", {{"hello", ""}}, "Weekly sync"},
        {"---\nText", {{"hello", ""}}, ""},
        {" \r\n ", {{"", "only translated"}, {"  spaced text ", ""}}, "  spaced text "},
        {"", {{"", "only translated"}}, ""},
        {"", {}, ""},
    };
    TempDir dir;
    auto history = test::open_file(dir / "history.db");
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "m" + std::to_string(n++);
        ASSERT_TRUE(history->start_meeting(id, "", "en", ""));
        ASSERT_TRUE(history->set_summary(id, c.summary));
        int u = 0;
        for (const auto& [original, translation] : c.utterances) {
            const std::string uid = "u" + std::to_string(u++);
            // The translation is stored before the original, so an utterance may begin its life
            // without recognised text.
            if (!translation.empty()) {
                ASSERT_TRUE(history->record_translation(id, uid, translation));
            }
            if (!original.empty()) {
                ASSERT_TRUE(history->record_transcript({id, uid, "speaker", 0, 0, original, ""}));
            }
        }
        auto record = history->get(id);
        ASSERT_TRUE(record && *record);
        EXPECT_EQ((*record)->brief.first_line, c.first_line) << c.summary;
    }
    const auto briefs = history->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(briefs);
    // list() must give the same first lines as get(). The digit after the "m" is the index of the
    // case, which works for up to ten cases.
    for (const auto& brief : *briefs)
        EXPECT_EQ(brief.first_line, cases[brief.id[1] - '0'].first_line) << brief.id;
}

// Utterance b has no original and so gives no line. The JSON is compared as text, which also fixes
// the key order and shows that the speaker id "S1" is not part of a transcript line.
TEST(HistoryReads, TranscriptLeavesOutTranslationOnlyUtterances) {
    TempDir dir;
    auto history = test::open_file(dir / "history.db");
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_transcript({"m", "a", "mic", 100, 900, "first", ""}));
    ASSERT_TRUE(history->record_translation("m", "b", "only translated"));
    ASSERT_TRUE(history->record_transcript({"m", "c", "speaker", 1000, 1500, "second", "S1"}));
    auto lines = history->transcript("m");
    ASSERT_TRUE(lines);
    EXPECT_EQ(to_json(*lines).dump(),
              R"([{"channel":"mic","text":"first","t_start_ms":100,"t_end_ms":900},)"
              R"({"channel":"speaker","text":"second","t_start_ms":1000,"t_end_ms":1500}])");
}

// Compares the whole text, so a renamed, moved or added key fails. The start, 00:53:20 UTC, is
// written in the local zone with its offset, and the end of the open meeting and the missing
// utterance of the suggestion are null, not left out.
TEST(HistoryReads, RecordJsonKeepsItsKeyOrder) {
    test::ClockedStore store("<+01>-1");
    auto& history = store.history;
    ASSERT_TRUE(history->start_meeting("m", "", "en", "Sales"));
    ASSERT_TRUE(history->record_transcript({"m", "a", "speaker", 100, 900, "Hi \"there\"", "S1"}));
    ASSERT_TRUE(history->name_speaker("m", "S1", "Anna"));
    ASSERT_TRUE(history->record_suggestion("m", {std::nullopt, "Hello", ""}));
    EXPECT_EQ(to_json(**history->get("m")).dump(),
              R"({"id":"m","startedAt":"2025-03-15T01:53:20+01:00","endedAt":null,"durationSec":0,)"
              R"("langs":{"source":"","target":"en"},"presetName":"Sales","summary":"","firstLine":"Hi \"there\"",)"
              R"("utterances":[{"id":1,"ord":1,"channel":"speaker","tStartMs":100,"tEndMs":900,)"
              R"("original":"Hi \"there\"","translation":"","speaker":"S1","speakerName":"Anna"}],)"
              R"("suggestions":[{"id":1,"utteranceId":null,"textTarget":"Hello","textNative":"","accepted":false}]})");
}

// The texts are chosen so that a word can match in the original, in the translation or across
// both, with differing case, accents and punctuation.
class HistorySearch : public ::testing::Test {
protected:
    void SetUp() override {
        history_ = test::open_file(path_, clock_);
        // Meeting "old" starts first, "new" a minute later.
        add("old", {{"Budget for Q3 is fixed", ""}, {"Q3 hiring", "Embauches du budget"}});
        clock_->advance(std::chrono::minutes(1));
        add("new", {{"Small talk", "Petite conversation budgétaire"}, {"The budget, Q3!", ""}, {"budgeting", ""}});
    }
    void add(const std::string& id, const std::vector<std::pair<std::string, std::string>>& utterances) {
        ASSERT_TRUE(history_->start_meeting(id, "", "en", ""));
        int n = 0;
        for (const auto& [original, translation] : utterances) {
            const std::string uid = "u" + std::to_string(n++);
            // n was already raised when uid was built, so u0 starts at 1000 ms and u1 at 2000 ms.
            ASSERT_TRUE(history_->record_transcript({id, uid, "speaker", n * 1000, n * 1000 + 500, original, ""}));
            if (!translation.empty()) {
                ASSERT_TRUE(history_->record_translation(id, uid, translation));
            }
        }
    }
    // Turns each hit into "meeting:original" and keeps the order of the result, so that the tests
    // check ranking and content together.
    std::vector<std::string> hits(std::string_view query, std::optional<uint32_t> limit = std::nullopt) {
        auto found = history_->search(query, limit);
        EXPECT_TRUE(found) << found.error();
        std::vector<std::string> out;
        if (found)
            for (const auto& hit : *found) out.push_back(hit.meeting_id + ":" + hit.original);
        return out;
    }

    TempDir dir_;
    std::filesystem::path path_ = dir_ / "history.db";
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<History> history_;
};

TEST_F(HistorySearch, PrefixesWordsAndTranslations) {
    using V = std::vector<std::string>;
    // Hits of the newer meeting come first, and within a meeting they follow the order in which
    // they were spoken.
    EXPECT_EQ(hits("bud"), (V{"new:Small talk", "new:The budget, Q3!", "new:budgeting", "old:Budget for Q3 is fixed",
                              "old:Q3 hiring"}));
    // Each term must match, but not in the same column: "Q3 hiring" has q3 in its original and
    // budget in its translation. "Small talk" has no q3 and drops out.
    EXPECT_EQ(hits("budget q3"), (V{"new:The budget, Q3!", "old:Budget for Q3 is fixed", "old:Q3 hiring"}));
    EXPECT_EQ(hits("BUDGET, fixed?"), (V{"old:Budget for Q3 is fixed"}));
    EXPECT_EQ(hits("petite"), (V{"new:Small talk"}));
    // A limit of 0 is raised to 1. The hit also shows that accents are ignored, since "budget"
    // finds "budgétaire".
    EXPECT_EQ(hits("budget", 0), (V{"new:Small talk"}));
    EXPECT_EQ(hits("nothing here"), V{});
    EXPECT_EQ(hits("udget"), V{});  // only the start of a word matches
}

TEST_F(HistorySearch, HitsCarryTheUtteranceRow) {
    auto found = history_->search("hiring", std::nullopt);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const auto& hit = (*found)[0];
    // The record is copied, because the result of get() is a temporary that ends with this
    // statement.
    auto record = **history_->get("old");
    EXPECT_EQ(hit.utterance_id, record.utterances[1].id);
    EXPECT_EQ(hit.started_at, record.brief.started_at);
    // "Q3 hiring" is the second utterance added to "old", hence 2000.
    EXPECT_EQ(hit.t_start_ms, 2000);
    EXPECT_EQ(hit.translation, "Embauches du budget");
    EXPECT_EQ(to_json(hit).dump(),
              R"({"meetingId":"old","startedAt":")" + record.brief.started_at + R"(","utteranceId":)" +
                  std::to_string(hit.utterance_id) +
                  R"(,"channel":"speaker","tStartMs":2000,"original":"Q3 hiring","translation":"Embauches du budget"})");
}

TEST_F(HistorySearch, PunctuationOnlyNeverTouchesTheDatabase) {
    test::exec_raw(path_, "DROP TABLE utterances_fts");  // the store can no longer search
    // Shows that the dropped index really breaks a search. The texts below have no term to look
    // for, so they must succeed with no hits even in this state.
    EXPECT_FALSE(history_->search("budget", std::nullopt));
    for (std::string_view q : {"", "   ", "?!.,;", "\u2019\u2014"}) {
        auto found = history_->search(q, std::nullopt);
        ASSERT_TRUE(found) << q;
        EXPECT_TRUE(found->empty());
    }
}

// Quotes, SQL fragments and FTS5 operators such as NEAR and * have to be taken as plain words:
// each search must succeed, not fail on query syntax, and both meetings must still be listed
// afterwards.
TEST_F(HistorySearch, SearchTextIsNeverSql) {
    for (std::string_view q : {"'); DROP TABLE meetings; --", "\" OR 1=1 --", "NEAR(budget q3)", "budget*"}) {
        auto found = history_->search(q, std::nullopt);
        EXPECT_TRUE(found) << q << ": " << found.error();
    }
    EXPECT_EQ(history_->list(std::nullopt, std::nullopt)->size(), 2u);
}

}  // namespace
}  // namespace lorva::history
