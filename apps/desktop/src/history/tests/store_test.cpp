// Opening the store, its schema and migration, and every write.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"

namespace lorva::history {
namespace {

using test::scalar;
using test::TempDir;

// Asks for a database two missing folders deep. Opening must create the whole chain, and both new
// folders must give access to their owner alone.
TEST(HistoryStore, CreatesMissingFoldersPrivately) {
    // Declared before the store and so destroyed after it: the database is closed before the
    // object for its folder goes away.
    TempDir dir;
    const auto path = dir / "a/b/history.db";
    auto history = test::open_file(path);
    ASSERT_TRUE(history);
    // Both levels are looked at, because a recursive create could restrict the last folder only
    // and leave its parent with the default mode.
    for (auto folder : {dir / "a", dir / "a/b"}) {
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // `st_mode` carries the file type as well as the permissions; the mask keeps only the
        // permission bits, so a private folder compares equal to 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // SQLite removes this file when the last connection closes normally, so the check has to run
    // while `history` is still open.
    EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));  // write-ahead journal
}

// An error text consists of the failed step and the path it failed on. The two file cases differ
// in how far opening gets before it stops.
TEST(HistoryStore, OpenFailuresNameTheStep) {
    TempDir dir;
    test::exec_raw(dir / "file", "");  // a plain file where a folder should be
    // The parent folder cannot be made because `file` is not a directory, so the error names the
    // folder `file/sub` and not the database path.
    auto under_file = History::open(dir / "file/sub/history.db");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "mkdir " + (dir / "file/sub").string());

    // Here the parent folder exists and the step before passes; a directory in the place of the
    // database makes the open itself fail.
    std::filesystem::create_directory(dir / "folder.db");
    auto on_folder = History::open(dir / "folder.db");
    ASSERT_FALSE(on_folder);
    EXPECT_EQ(on_folder.error(), "open " + (dir / "folder.db").string());

    auto memory = History::open_in_memory();
    ASSERT_TRUE(memory) << memory.error();
    ASSERT_TRUE((*memory)->start_meeting("m", "", "en", ""));
    EXPECT_EQ((*memory)->list(std::nullopt, std::nullopt)->size(), 1u);
}

// The fallback when the file cannot be opened: the same store, only private.
TEST(HistoryStore, TheInMemoryStoreServesEveryOperation) {
    // Runs one meeting through its whole life on a store without a path. With no file to look
    // into, each result is read back through the store's own methods.
    auto memory = History::open_in_memory();
    ASSERT_TRUE(memory) << memory.error();
    auto& history = *memory;
    ASSERT_TRUE(history->start_meeting("m", "de", "en", "Sales"));
    ASSERT_TRUE(history->record_transcript({"m", "u1", "speaker", 1000, 2000, "Guten Morgen", "S1"}));
    ASSERT_TRUE(history->record_translation("m", "u1", "Good morning"));
    ASSERT_TRUE(history->record_transcript({"m", "u2", "mic", 3000, 4000, "gone soon", ""}));
    ASSERT_TRUE(history->withdraw_utterance("m", "u2"));
    ASSERT_TRUE(history->name_speaker("m", "S1", "Anna"));
    // With the last argument true, a single call both begins and completes the suggestion, so it
    // comes back at once, ready for `record_suggestion`.
    auto suggestion = history->gather_suggestion("s1", "u1", "Reply", "", true);
    ASSERT_TRUE(suggestion);
    ASSERT_TRUE(history->record_suggestion("m", *suggestion));
    ASSERT_TRUE(history->set_summary("m", "A short talk"));
    ASSERT_TRUE(history->record_end("m", 60));

    auto record = history->get("m");
    // The result has two layers: the outer one fails on a storage error, the inner one is empty
    // when the meeting does not exist. Both are tested before the double dereference below.
    ASSERT_TRUE(record && *record) << (record ? "absent" : record.error());
    const auto& got = **record;
    EXPECT_EQ(got.brief.summary, "A short talk");
    EXPECT_EQ(got.brief.duration_sec, 60);
    // Two transcripts were written, but `u2` was withdrawn, so one row remains.
    ASSERT_EQ(got.utterances.size(), 1u);
    EXPECT_EQ(got.utterances[0].speaker_name, "Anna");
    EXPECT_EQ(got.utterances[0].translation, "Good morning");
    ASSERT_EQ(got.suggestions.size(), 1u);
    ASSERT_TRUE(history->set_suggestion_accepted(got.suggestions[0].id, true));
    // Reads the meeting again, because `got` refers to the record fetched before the flag was set.
    EXPECT_TRUE((**history->get("m")).suggestions[0].accepted);

    EXPECT_EQ(history->list(std::nullopt, std::nullopt)->size(), 1u);
    EXPECT_EQ(history->transcript("m")->size(), 1u);
    // Case does not matter and the beginning of a word is enough: "guten morg" has to find "Guten
    // Morgen".
    EXPECT_EQ(history->search("guten morg", std::nullopt)->size(), 1u);
    EXPECT_TRUE(history->search("gone", std::nullopt)->empty());
    for (auto format : {ExportFormat::Markdown, ExportFormat::PlainText}) {
        auto doc = history->export_meeting("m", format, Translations::Include);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_NE(doc->find("Good morning"), std::string::npos) << *doc;
    }

    ASSERT_TRUE(history->delete_meeting("m"));
    EXPECT_TRUE(history->list(std::nullopt, std::nullopt)->empty());
    // A second meeting gives `clear` something to remove, since `delete_meeting` has just emptied
    // the store.
    ASSERT_TRUE(history->start_meeting("n", "", "en", ""));
    ASSERT_TRUE(history->record_transcript({"n", "u1", "mic", 0, 500, "again", ""}));
    ASSERT_TRUE(history->clear());
    EXPECT_TRUE(history->list(std::nullopt, std::nullopt)->empty());
    EXPECT_TRUE(history->search("again", std::nullopt)->empty());
}

// A file made before utterances had a speaker label.
constexpr const char* kOldSchema = R"sql(
CREATE TABLE meetings (id TEXT PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT,
    duration_sec INTEGER NOT NULL DEFAULT 0, source_lang TEXT NOT NULL DEFAULT '',
    target_lang TEXT NOT NULL DEFAULT '', preset_name TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '');
CREATE TABLE utterances (id INTEGER PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    utterance_id TEXT NOT NULL DEFAULT '', ord INTEGER NOT NULL, channel TEXT NOT NULL DEFAULT 'speaker',
    t_start_ms INTEGER NOT NULL DEFAULT 0, t_end_ms INTEGER NOT NULL DEFAULT 0,
    original TEXT NOT NULL DEFAULT '', translation TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX utterances_key ON utterances(meeting_id, utterance_id);
CREATE INDEX utterances_ord ON utterances(meeting_id, ord);
CREATE TABLE suggestions (id INTEGER PRIMARY KEY, meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    utterance_id INTEGER, text_target TEXT NOT NULL DEFAULT '', text_native TEXT NOT NULL DEFAULT '',
    accepted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE speaker_names (meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    speaker TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (meeting_id, speaker));
CREATE VIRTUAL TABLE utterances_fts USING fts5(original, translation, content='utterances', content_rowid='id');
CREATE TRIGGER utterances_ai AFTER INSERT ON utterances BEGIN
    INSERT INTO utterances_fts(rowid, original, translation) VALUES (new.id, new.original, new.translation); END;
INSERT INTO meetings VALUES ('old', '2024-01-02T03:04:05+01:00', '2024-01-02T03:34:05+01:00', 1800, 'de', 'en', '', '');
INSERT INTO utterances(meeting_id, utterance_id, ord, channel, t_start_ms, original, translation)
    VALUES ('old', 'u1', 1, 'speaker', 1000, 'Guten Morgen', 'Good morning');
)sql";

// Opens a hand-made old file twice. The first opening has to add the column and keep the stored
// rows readable; the second has to leave the upgraded file as it is.
TEST(HistoryStore, MigratesAFileWithoutSpeakerLabels) {
    TempDir dir;
    const auto path = dir / "history.db";
    test::exec_raw(path, kOldSchema);

    for (int run = 0; run < 2; ++run) {  // the second run finds nothing to do
        // The store lives inside the loop body, so it is closed at the end of each run and the
        // next run opens the file afresh.
        auto history = test::open_file(path);
        ASSERT_TRUE(history);
        EXPECT_EQ(scalar(path, "SELECT count(*) FROM pragma_table_info('utterances') WHERE name = 'speaker'"), 1);
        // Column numbers start at 0 and the old table has nine columns, 0 to 8. Number 9 therefore
        // means that the new column was appended at the end, with the old columns keeping their
        // places.
        EXPECT_EQ(scalar(path, "SELECT cid FROM pragma_table_info('utterances') WHERE name = 'speaker'"), 9);

        auto record = history->get("old");
        ASSERT_TRUE(record && *record);
        // The first run writes `u2` further down, so the second run finds two rows where the first
        // found one.
        ASSERT_EQ((*record)->utterances.size(), run == 0 ? 1u : 2u);
        EXPECT_EQ((*record)->utterances[0].speaker, "");
        // The old meeting has an empty summary, so its first line comes from the first utterance.
        EXPECT_EQ((*record)->brief.first_line, "Guten Morgen");
        EXPECT_EQ(history->list(std::nullopt, std::nullopt)->size(), 1u);
        auto doc = history->export_meeting("old", ExportFormat::PlainText, Translations::Include);
        ASSERT_TRUE(doc);
        // The start of 1000 ms is printed as 00:01. With no speaker label, the "speaker" channel
        // becomes "Them", and the translation is indented by eight spaces, the width of "[00:01]
        // ".
        EXPECT_NE(doc->find("[00:01] Them: Guten Morgen\n        Good morning\n"), std::string::npos) << *doc;

        // New writes use the added column and the triggers the schema added.
        if (run == 0) {
            // Written in the first run only; the second run has to find this row from the file.
            ASSERT_TRUE(history->record_transcript({"old", "u2", "speaker", 2000, 2500, "Wie geht's", "S2"}));
        }
        EXPECT_EQ(history->search("Wie", std::nullopt)->size(), 1u);
        EXPECT_EQ((**history->get("old")).utterances.back().speaker, "S2");
    }
    // One old row and one new row: neither migrating nor reopening may copy or drop any.
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM utterances"), 2);
}

// Compares the number of schema objects before and after a second opening; an equal count shows
// that reopening adds no further table, index or trigger.
TEST(HistoryStore, ReopeningKeepsEverything) {
    TempDir dir;
    const auto path = dir / "history.db";
    int64_t objects = 0;
    {
        // The inner scope closes this store before the file is opened again, so the search below
        // reads what was really kept in the file.
        auto history = test::open_file(path);
        ASSERT_TRUE(history->start_meeting("m1", "", "en", ""));
        ASSERT_TRUE(history->record_transcript({"m1", "u1", "mic", 0, 900, "hello there", ""}));
        objects = scalar(path, "SELECT count(*) FROM sqlite_master");
    }
    auto history = test::open_file(path);
    EXPECT_EQ(history->search("hello", std::nullopt)->size(), 1u);
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM sqlite_master"), objects);
}

// Starting an existing meeting again updates its languages and preset but keeps its start, end,
// duration and summary.
TEST(HistoryStore, StartingAgainKeepsTheFirstStartAndTakesTheNewSettings) {
    test::ClockedStore store;
    auto& history = store.history;
    auto& clock = *store.clock;
    ASSERT_TRUE(history->start_meeting("m1", "", "en", ""));
    ASSERT_TRUE(history->set_summary("m1", "sum"));
    ASSERT_TRUE(history->record_end("m1", 30));
    clock.advance(std::chrono::minutes(5));
    // Leaves an unfinished suggestion behind on purpose: the start that follows must discard it,
    // so the pending count below is 0.
    history->gather_suggestion("s1", std::nullopt, "half", "", false);
    ASSERT_TRUE(history->start_meeting("m1", "de", "en", "Sales"));
    EXPECT_EQ(history->pending_count(), 0u);

    auto record = history->get("m1");
    ASSERT_TRUE(record && *record);
    const auto& m = (*record)->brief;
    // The clock moved five minutes before the second start, so an overwritten start would read
    // 00:58:20.
    EXPECT_EQ(m.started_at, "2025-03-15T00:53:20+00:00");
    // Equal to the start because the clock had not yet moved when the end was recorded.
    EXPECT_EQ(m.ended_at, "2025-03-15T00:53:20+00:00");
    EXPECT_EQ(m.duration_sec, 30);
    EXPECT_EQ(m.summary, "sum");
    EXPECT_EQ(m.langs.source, "de");
    EXPECT_EQ(m.preset_name, "Sales");
    EXPECT_EQ(history->list(std::nullopt, std::nullopt)->size(), 1u);

    EXPECT_TRUE(history->set_summary("unknown", "lost"));  // no such meeting: nothing changes
    EXPECT_EQ(history->list(std::nullopt, std::nullopt)->size(), 1u);
    // The call itself succeeds and the optional inside is empty: an unknown meeting is not an
    // error.
    EXPECT_FALSE(history->get("unknown")->has_value());
}

// Duration and end time are decided separately. Ends of 90 s and then 40 s leave 90, while the end
// time still moves to the second call, from 00:53:20 to 00:53:30.
TEST(HistoryStore, MeetingEndKeepsTheLongerDurationAndTheLaterTime) {
    test::ClockedStore store;
    auto& history = store.history;
    auto& clock = *store.clock;
    ASSERT_TRUE(history->start_meeting("m1", "", "en", ""));
    ASSERT_TRUE(history->record_end("m1", 90));
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(history->record_end("m1", 40));
    auto m = (*history->get("m1"))->brief;
    EXPECT_EQ(m.duration_sec, 90);
    EXPECT_EQ(m.ended_at, "2025-03-15T00:53:30+00:00");
    // An end for an unknown meeting is accepted as success, just as `set_summary` accepts one.
    EXPECT_TRUE(history->record_end("unknown", 5));
}

// The session bridge's write sequences and what they leave behind.
TEST(HistoryStore, BridgeWriteSequences) {
    enum class Op { Transcript, Withdraw, Translation };
    struct Step {
        Op op;
        std::string utterance_id, text;
    };
    struct Row {
        std::string utterance_id;
        // A position is one more than the highest in use, not the row count plus one. With a=1 and
        // b=2, withdrawing a leaves one row, yet c gets 3; counting would give 2 and collide with
        // b. Once the table is empty, numbering starts at 1 again.
        int64_t ord;
        std::string original, translation;
    };
    // Each case is a sequence of writes and the rows it must leave. Transcript and translation may
    // arrive in either order for the same utterance; the first of them creates the row and fixes
    // its position.
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<Row> rows;  // in ord order
    } cases[] = {
        {"translation first keeps its position",
         {{Op::Transcript, "a", "one"}, {Op::Translation, "b", "deux"}, {Op::Transcript, "c", "three"},
          {Op::Transcript, "b", "two"}},
         {{"a", 1, "one", ""}, {"b", 2, "two", "deux"}, {"c", 3, "three", ""}}},
        {"a corrected transcript keeps its translation",
         {{Op::Transcript, "a", "won"}, {Op::Translation, "a", "un"}, {Op::Transcript, "a", "one"}},
         {{"a", 1, "one", "un"}}},
        {"withdrawing removes the row with its translation",
         {{Op::Translation, "a", "un"}, {Op::Transcript, "a", "one"}, {Op::Withdraw, "a", ""},
          {Op::Transcript, "b", "two"}},
         {{"b", 1, "two", ""}}},
        {"a gap stays after a withdrawn row",
         {{Op::Transcript, "a", "one"}, {Op::Transcript, "b", "two"}, {Op::Withdraw, "a", ""},
          {Op::Transcript, "c", "three"}},
         {{"b", 2, "two", ""}, {"c", 3, "three", ""}}},
        {"an empty translation is stored", {{Op::Translation, "a", ""}}, {{"a", 1, "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and database, so positions start at 1 and no rows carry
        // over from the case before.
        TempDir dir;
        const auto path = dir / "history.db";
        auto history = test::open_file(path);
        ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
        for (const auto& s : c.steps) {
            // All three operations return a `Status`, so one check covers each step. Times and
            // speaker label do not matter to these cases and stay zero or empty.
            Status done = s.op == Op::Transcript    ? history->record_transcript({"m", s.utterance_id, "speaker", 0, 0, s.text, ""})
                          : s.op == Op::Withdraw    ? history->withdraw_utterance("m", s.utterance_id)
                                                    : history->record_translation("m", s.utterance_id, s.text);
            ASSERT_TRUE(done) << done.error();
        }
        auto record = history->get("m");
        ASSERT_TRUE(record && *record);
        const auto& got = (*record)->utterances;
        // Stops here on a wrong row count, because the loop below indexes both lists with the same
        // `i`.
        ASSERT_EQ(got.size(), c.rows.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].ord, c.rows[i].ord);
            EXPECT_EQ(got[i].original, c.rows[i].original);
            EXPECT_EQ(got[i].translation, c.rows[i].translation);
        }
        // The index holds exactly what the table holds.
        test::exec_raw(path, "INSERT INTO utterances_fts(utterances_fts, rank) VALUES('integrity-check', 1)");
    }
}

// The transcript of an utterance whose translation came first fills every
// column of that row, not only its text.
TEST(HistoryStore, ATranscriptAfterItsTranslationFillsTheRow) {
    TempDir dir;
    auto history = test::open_file(dir / "history.db");
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_translation("m", "a", "bonjour"));
    // Keeps the id of the row that the translation created. Stored suggestions refer to utterances
    // by this id, so the transcript has to fill the row without changing it.
    const int64_t row = (**history->get("m")).utterances.at(0).id;
    ASSERT_TRUE(history->record_transcript({"m", "a", "mic", 1250, 3480, "hello", "S2"}));

    auto record = history->get("m");
    ASSERT_TRUE(record && *record);
    ASSERT_EQ((*record)->utterances.size(), 1u);
    const auto& u = (*record)->utterances[0];
    EXPECT_EQ(u.id, row);
    EXPECT_EQ(u.ord, 1);
    EXPECT_EQ(u.channel, "mic");
    EXPECT_EQ(u.t_start_ms, 1250);
    EXPECT_EQ(u.t_end_ms, 3480);
    EXPECT_EQ(u.speaker, "S2");
    EXPECT_EQ(u.original, "hello");
    EXPECT_EQ(u.translation, "bonjour");
}

// Original and translation are both searchable, and withdrawing has to take both out of the index.
TEST(HistoryStore, WithdrawnTextIsNoLongerFound) {
    TempDir dir;
    auto history = test::open_file(dir / "history.db");
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_translation("m", "a", "fleeting"));
    ASSERT_TRUE(history->record_transcript({"m", "a", "speaker", 0, 0, "ephemeral words", ""}));
    // Both searches must succeed first; otherwise the empty results after the withdrawal would
    // prove nothing.
    ASSERT_EQ(history->search("ephemeral", std::nullopt)->size(), 1u);
    ASSERT_EQ(history->search("fleet", std::nullopt)->size(), 1u);
    ASSERT_TRUE(history->withdraw_utterance("m", "a"));
    EXPECT_TRUE(history->search("ephemeral", std::nullopt)->empty());
    EXPECT_TRUE(history->search("fleet", std::nullopt)->empty());
    EXPECT_TRUE(history->transcript("m")->empty());
}

// Pieces of a suggestion are joined in memory under its id, and nothing is returned until the
// piece marked as last. `record_suggestion` then writes the finished text as a separate step.
TEST(HistoryStore, SuggestionsAreGatheredThenStoredOnce) {
    TempDir dir;
    auto history = test::open_file(dir / "history.db");
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_transcript({"m", "u1", "speaker", 0, 0, "question", ""}));

    // The trailing spaces matter: pieces are joined as they are, so "Say " + "yes" + "!" gives
    // "Say yes!" and "Dis " + "oui" gives "Dis oui".
    EXPECT_FALSE(history->gather_suggestion("s1", "u1", "Say ", "Dis ", false));
    EXPECT_FALSE(history->gather_suggestion("s1", std::nullopt, "yes", "oui", false));
    EXPECT_FALSE(history->gather_suggestion("s1", "", "!", "", false));  // an empty id keeps the earlier one
    // The last piece may be empty; it only closes the suggestion and hands back what was gathered.
    auto s1 = history->gather_suggestion("s1", std::nullopt, "", "", true);
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->utterance_id, "u1");
    EXPECT_EQ(s1->text_target, "Say yes!");
    EXPECT_EQ(s1->text_native, "Dis oui");
    ASSERT_TRUE(history->record_suggestion("m", *s1));

    // An utterance id that matches no row does not block the write: the suggestion is stored
    // without a link.
    auto unknown = history->gather_suggestion("s2", "nowhere", "Maybe", "", true);
    ASSERT_TRUE(history->record_suggestion("m", *unknown));
    auto empty = history->gather_suggestion("s3", std::nullopt, "", "", true);
    ASSERT_TRUE(history->record_suggestion("m", *empty));  // nothing to store
    // Each finished suggestion left the map when its last piece arrived, the empty one included.
    EXPECT_EQ(history->pending_count(), 0u);

    auto record = **history->get("m");
    // Three suggestions were recorded, but the one without text made no row.
    ASSERT_EQ(record.suggestions.size(), 2u);
    // The gathered suggestion carries the text id "u1"; the stored one carries the numeric id of
    // that utterance's row.
    EXPECT_EQ(record.suggestions[0].utterance_id, record.utterances[0].id);
    EXPECT_EQ(record.suggestions[0].text_target, "Say yes!");
    EXPECT_EQ(record.suggestions[1].utterance_id, std::nullopt);
    EXPECT_FALSE(record.suggestions[1].accepted);

    const int64_t id = record.suggestions[0].id;
    ASSERT_TRUE(history->set_suggestion_accepted(id, true));
    EXPECT_TRUE((**history->get("m")).suggestions[0].accepted);
    ASSERT_TRUE(history->set_suggestion_accepted(id, false));
    EXPECT_FALSE((**history->get("m")).suggestions[0].accepted);
    // An id that no row has counts as success, since there is nothing to change.
    EXPECT_TRUE(history->set_suggestion_accepted(999, true));
}

// A name belongs to one label within one meeting. Setting it again replaces it, and a name that is
// blank after trimming removes it.
TEST(HistoryStore, SpeakerNames) {
    TempDir dir;
    auto history = test::open_file(dir / "history.db");
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_transcript({"m", "u1", "speaker", 0, 0, "hi", "S1"}));
    ASSERT_TRUE(history->record_transcript({"m", "u2", "speaker", 0, 0, "hey", "s1"}));
    // Fetches the record on every call, so each check sees the effect of the latest
    // `name_speaker`.
    auto names = [&] {
        auto record = **history->get("m");
        return std::pair{record.utterances[0].speaker_name, record.utterances[1].speaker_name};
    };
    // The no-break space and the tab at the ends are trimmed; the space inside the name stays.
    ASSERT_TRUE(history->name_speaker("m", "S1", "\u00a0 Anna Berg \t"));
    EXPECT_EQ(names(), (std::pair<std::string, std::string>{"Anna Berg", ""}));  // labels are case-sensitive
    ASSERT_TRUE(history->name_speaker("m", "S1", "Anna"));
    EXPECT_EQ(names().first, "Anna");
    ASSERT_TRUE(history->name_speaker("m", "S1", "   "));
    EXPECT_EQ(names().first, "");
    EXPECT_TRUE(history->name_speaker("m", "S9", ""));  // removing a name never set succeeds

    // Unlike `set_summary` and `record_end`, naming a speaker in an unknown meeting fails, and the
    // message of SQLite's foreign key check is passed on unchanged.
    auto unknown = history->name_speaker("nope", "S1", "Anna");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
}

// Builds two meetings alike, so that a delete reaching too far shows up as missing rows in "b",
// and one that stops short as rows left in "a".
TEST(HistoryStore, DeletingAMeetingTakesItsRowsAndLeavesTheOthers) {
    TempDir dir;
    const auto path = dir / "history.db";
    auto history = test::open_file(path);
    for (std::string id : {"a", "b"}) {
        ASSERT_TRUE(history->start_meeting(id, "", "en", ""));
        // Both meetings use the utterance id "u1", which has to be unique within a meeting only.
        // One word is shared and one differs, so the searches below can tell the meetings apart.
        ASSERT_TRUE(history->record_transcript({id, "u1", "speaker", 0, 0, "common " + id + "word", "S1"}));
        ASSERT_TRUE(history->name_speaker(id, "S1", "Name"));
        // Has no utterance, so only its meeting id ties this row to what is deleted.
        ASSERT_TRUE(history->record_suggestion(id, {std::nullopt, "reply", ""}));
    }
    ASSERT_TRUE(history->delete_meeting("a"));
    for (auto table : {"utterances", "suggestions", "speaker_names"}) {
        EXPECT_EQ(scalar(path, std::string("SELECT count(*) FROM ") + table + " WHERE meeting_id = 'a'"), 0) << table;
        EXPECT_EQ(scalar(path, std::string("SELECT count(*) FROM ") + table + " WHERE meeting_id = 'b'"), 1) << table;
    }
    EXPECT_TRUE(history->search("aword", std::nullopt)->empty());
    auto common = history->search("common", std::nullopt);
    ASSERT_EQ(common->size(), 1u);
    EXPECT_EQ((*common)[0].meeting_id, "b");
    EXPECT_TRUE(history->delete_meeting("a"));  // nothing left to delete
    // The rank value 1 makes FTS5 compare its index with the table's contents too, and the command
    // fails on a difference. Index entries left by the deleted rows would be caught here.
    test::exec_raw(path, "INSERT INTO utterances_fts(utterances_fts, rank) VALUES('integrity-check', 1)");
}

// After clearing, the same store must take new writes under the same ids and find them by search.
TEST(HistoryStore, ClearingEmptiesAndTheStoreGoesOn) {
    TempDir dir;
    const auto path = dir / "history.db";
    auto history = test::open_file(path);
    EXPECT_TRUE(history->clear());  // an empty history
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_transcript({"m", "u1", "speaker", 0, 0, "before", ""}));
    history->gather_suggestion("s", std::nullopt, "x", "", false);
    ASSERT_TRUE(history->clear());
    EXPECT_EQ(history->pending_count(), 1u);  // clearing leaves the streaming map alone
    EXPECT_TRUE(history->list(std::nullopt, std::nullopt)->empty());
    EXPECT_TRUE(history->search("before", std::nullopt)->empty());

    // The id "m" is free again after clearing, so this creates a new meeting.
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_transcript({"m", "u1", "speaker", 0, 0, "after", ""}));
    EXPECT_EQ(history->search("after", std::nullopt)->size(), 1u);
    test::exec_raw(path, "INSERT INTO utterances_fts(utterances_fts, rank) VALUES('integrity-check', 1)");
}

}  // namespace
}  // namespace lorva::history

namespace lorva::history {
namespace {

// Commands, the session bridge and the end of a meeting share one store.
TEST(HistoryStore, WritersAndReadersOnSeveralThreads) {
    test::TempDir dir;
    auto history = test::open_file(dir / "history.db");
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    // Gives 4 × 24 = 96 transcripts in all, the number the checks after the threads rely on.
    constexpr int kThreads = 4, kWrites = 24;
    {
        // A `jthread` joins when it is destroyed, so the end of this block waits for all writers
        // before the results are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop changes it while threads are running; the
            // other captures outlive the threads.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kWrites; ++i) {
                    // Thread and step together, such as "2-17", make each id unique, so no thread
                    // overwrites another's row.
                    const std::string uid = std::to_string(t) + "-" + std::to_string(i);
                    EXPECT_TRUE(history->record_transcript({"m", uid, "mic", i, i, "shared words " + uid, ""}));
                    EXPECT_TRUE(history->search("shared", std::nullopt));
                    EXPECT_TRUE(history->list(std::nullopt, std::nullopt));
                    // Only odd steps finish their suggestion; the even ones, 12 per thread, stay
                    // pending.
                    history->gather_suggestion(uid, std::nullopt, "x", "y", i % 2 == 1);
                }
            });
        }
    }
    auto record = **history->get("m");
    ASSERT_EQ(record.utterances.size(), size_t{kThreads * kWrites});
    // Positions must run from 1 to 96 without a gap or a repeat, which holds only if choosing a
    // position and inserting the row cannot be split by another writer.
    for (size_t i = 0; i < record.utterances.size(); ++i) EXPECT_EQ(record.utterances[i].ord, int64_t(i + 1));
    // The limit of 500 lies well above the 96 expected hits, so it cannot cut the result short.
    EXPECT_EQ(history->search("shared", 500)->size(), size_t{kThreads * kWrites});
    // Half of the 96 suggestions were never finished, which leaves 48.
    EXPECT_EQ(history->pending_count(), size_t{kThreads * kWrites / 2});
}

}  // namespace
}  // namespace lorva::history
