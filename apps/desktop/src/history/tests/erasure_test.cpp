// Deleted and cleared meetings must not stay readable in the database file or
// its write-ahead log.
#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"

namespace lorva::history {
namespace {

// Plants known marker words in meetings, removes those meetings through the store, then searches
// the raw bytes of the database file and its log for what is left. The fixture writes two meetings
// of the same shape: one carries the six secret words, the other a single word that shows whether
// a removal went too far. Each secret word goes into a different kind of text, so a word that is
// still found names the place that kept it. The last test uses its own store with a hand-moved
// clock, because there the start times decide what goes.
const std::vector<std::string> kSecretWords = {"zebracornsecret", "quokkamoonlight", "narwhalsummary",
                                               "wolfgangname", "pangolinreply", "axolotlnative"};
constexpr const char* kKeptWord = "keptwordvisible";

// Holds one open store with the meetings "kept" and "gone". The tests read the files from outside
// while the store is still open, so an erasure has to have reached the disk when the call returns,
// not when the store closes.
class HistoryErasure : public ::testing::Test {
protected:
    void SetUp() override {
        history_ = test::open_file(path_);
        fill("kept", kKeptWord);
        fill("gone", "");
    }

    // A meeting long enough for the index to hold several segments.
    void fill(const std::string& id, const std::string& word) {
        // An empty word selects the secret words: 0 for originals, 1 for translations, 2 for the
        // summary, 3 for the speaker name, 4 and 5 for the suggestion. Both meetings use the
        // utterance ids u0 to u119, so a delete has to go by meeting and not by utterance id
        // alone.
        ASSERT_TRUE(history_->start_meeting(id, "", "en", ""));
        for (int i = 0; i < 120; ++i) {
            const std::string uid = "u" + std::to_string(i);
            const std::string filler = " filler text number " + std::to_string(i) + " about the quarterly plan";
            const std::string original = (word.empty() ? kSecretWords[0] : word) + filler;
            ASSERT_TRUE(history_->record_transcript({id, uid, "speaker", i * 1000, i * 1000 + 900, original, "S1"}));
            // Indices 0, 3, … 117 get a translation, 40 of the 120, so the index holds rows with
            // and without one.
            if (i % 3 == 0) {
                ASSERT_TRUE(history_->record_translation(id, uid, (word.empty() ? kSecretWords[1] : word) + filler));
            }
        }
        ASSERT_TRUE(history_->set_summary(id, (word.empty() ? kSecretWords[2] : word) + " summary"));
        ASSERT_TRUE(history_->name_speaker(id, "S1", word.empty() ? kSecretWords[3] : word));
        ASSERT_TRUE(history_->record_suggestion(
            id, {"u1", word.empty() ? kSecretWords[4] : word, word.empty() ? kSecretWords[5] : word}));
    }

    // What the files on disk hold, as a reader of the raw bytes sees it.
    std::string disk_bytes() const {
        // A log that does not exist reads as an empty string, so this also works once closing the
        // store has removed it.
        return test::read_bytes(path_) + test::read_bytes(path_.string() + "-wal");
    }

    // Keeps the order of kSecretWords, so a full find compares equal to that list.
    std::vector<std::string> readable_secrets() const {
        const std::string bytes = disk_bytes();
        std::vector<std::string> found;
        for (const auto& word : kSecretWords)
            if (bytes.find(word) != std::string::npos) found.push_back(word);
        return found;
    }

    // path_ is built from dir_, so dir_ must be declared first. Destruction runs the other way:
    // the store is released before its folder is removed.
    test::TempDir dir_;
    std::filesystem::path path_ = dir_ / "history.db";
    std::shared_ptr<History> history_;
};

TEST_F(HistoryErasure, DeletedMeetingLeavesNoTrace) {
    ASSERT_EQ(readable_secrets(), kSecretWords);  // the check can see them while they are stored
    ASSERT_TRUE(history_->delete_meeting("gone"));
    EXPECT_EQ(readable_secrets(), std::vector<std::string>{});
    EXPECT_NE(disk_bytes().find(kKeptWord), std::string::npos);

    // All 120 kept utterances match, but without a limit the search stops at 100; a limit of 500
    // shows the full number.
    EXPECT_EQ(history_->search(kKeptWord, std::nullopt)->size(), 100u);
    EXPECT_EQ(history_->search(kKeptWord, 500)->size(), 120u);
    EXPECT_TRUE(history_->search(kSecretWords[0], std::nullopt)->empty());
    // The FTS5 integrity check, with rank 1, also compares the index with the table it indexes. A
    // delete that left the two out of step makes this statement fail.
    test::exec_raw(path_, "INSERT INTO utterances_fts(utterances_fts, rank) VALUES('integrity-check', 1)");

    history_.reset();  // and after the application closed the store
    EXPECT_EQ(readable_secrets(), std::vector<std::string>{});
}

TEST_F(HistoryErasure, ClearedHistoryLeavesNoTrace) {
    ASSERT_EQ(readable_secrets(), kSecretWords);
    ASSERT_TRUE(history_->clear());
    const std::string bytes = disk_bytes();
    EXPECT_EQ(readable_secrets(), std::vector<std::string>{});
    EXPECT_EQ(bytes.find(kKeptWord), std::string::npos);
    // The log must still exist, since file_size throws on a missing file, and be cut to zero
    // length: frames that were merely copied into the database would keep their old bytes.
    EXPECT_EQ(std::filesystem::file_size(path_.string() + "-wal"), 0u);

    // Clearing must leave the open store usable, with new text still reaching the index.
    ASSERT_TRUE(history_->start_meeting("next", "", "en", ""));
    ASSERT_TRUE(history_->record_transcript({"next", "u1", "mic", 0, 1, "fresh start", ""}));
    EXPECT_EQ(history_->search("fresh", std::nullopt)->size(), 1u);
}

// What a change of account owes: the meetings started up to a time, whatever
// zone stamped them; a later start stays.
TEST(HistoryClearThrough, RemovesWhatStartedUpToTheTimeInAnyZone) {
    using namespace std::chrono_literals;
    test::ClockedStore store("<+01>-1");
    auto& history = *store.history;
    const auto path = store.dir / "history.db";
    ASSERT_TRUE(history.start_meeting("before", "", "en", ""));
    ASSERT_TRUE(history.record_transcript({"before", "u1", "mic", 0, 1, "zebracornsecret earlier", ""}));
    store.clock->advance(1s);

    // A text that is no time counts as success and removes nothing.
    ASSERT_TRUE(history.clear_through("not a time"));
    ASSERT_TRUE(*history.get("before"));
    {
        test::ScopedTimeZone moved("UTC0");  // its local text now sorts after the start's
        // "before" started at 01:53:20 in the +01 zone, while this text reads 00:53:21, one second
        // later in real time. Comparing the texts would keep the meeting; comparing the instants
        // removes it.
        const std::string through = history.now_text();
        store.clock->advance(1s);
        ASSERT_TRUE(history.start_meeting("after", "", "en", ""));
        ASSERT_TRUE(history.record_transcript({"after", "u1", "mic", 0, 1, "keptwordvisible later", ""}));
        ASSERT_TRUE(history.clear_through(through));
    }
    EXPECT_FALSE(*history.get("before"));
    EXPECT_TRUE(*history.get("after"));
    EXPECT_TRUE(history.search("zebracornsecret", std::nullopt)->empty());
    EXPECT_EQ(history.search(kKeptWord, std::nullopt)->size(), 1u);
    const std::string bytes = test::read_bytes(path) + test::read_bytes(path.string() + "-wal");
    EXPECT_EQ(bytes.find("zebracornsecret"), std::string::npos);
}

}  // namespace
}  // namespace lorva::history
