// A search text of any length costs the store about what a short one does:
// only its first terms are searched.
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"
#include "lorva/history/text.hpp"

namespace lorva::history {
namespace {

// "w01 w02 …", `count` words from `first` on; up to w99 no word is the start
// of another.
std::string numbered_words(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        char word[16];  // room for any int, so that nothing can be cut
        std::snprintf(word, sizeof word, "w%02d", i);
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

class SearchBounds : public ::testing::Test {
protected:
    static constexpr int kMeetings = 30;
    static constexpr int kUtterancesPerMeeting = 100;

    void SetUp() override { history_ = test::open_file(path_); }

    // A few thousand utterances over a vocabulary of made-up words, one in
    // twenty also saying "budget", written through a second connection in one
    // transaction. The store's triggers index them, in many segments as in a
    // store written one utterance at a time.
    void fill() {
        ASSERT_TRUE(history_);
        std::mt19937 rng(7);
        static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "pe", "da",
                                          "gu", "bre", "tor", "fan", "qua", "len", "mor", "zu"};
        std::uniform_int_distribution<size_t> syllable(0, std::size(syllables) - 1);
        for (int i = 0; i < 2000; ++i) {
            std::string word;
            for (int s = 0; s < 3; ++s) word += syllables[syllable(rng)];
            words_.push_back(std::move(word));
        }
        for (int m = 0; m < kMeetings; ++m) ASSERT_TRUE(history_->start_meeting("m" + std::to_string(m), "", "en", ""));

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO utterances(meeting_id, utterance_id, ord, channel, t_start_ms, t_end_ms, "
                           "original) VALUES(?1, ?2, ?3, 'speaker', ?3 * 1000, ?3 * 1000 + 900, ?4)",
                           -1, &insert, nullptr);
        std::uniform_int_distribution<size_t> word(0, words_.size() - 1);
        for (int m = 0; m < kMeetings; ++m) {
            const std::string meeting = "m" + std::to_string(m);
            for (int u = 0; u < kUtterancesPerMeeting; ++u) {
                std::string text;
                for (int n = 0; n < 12; ++n) text += words_[word(rng)] + ' ';
                if (u % 20 == 0) text += "budget";
                const std::string uid = "u" + std::to_string(u);
                sqlite3_bind_text(insert, 1, meeting.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 3, u + 1);
                sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_TRANSIENT);
                EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // The least processor time of several runs. The search reads from the
    // page cache, so its time under the lock is work on this thread; counting
    // only that keeps a busy machine from deciding.
    std::chrono::nanoseconds cheapest(const std::string& query, int runs) {
        auto best = std::chrono::nanoseconds::max();
        for (int i = 0; i < runs; ++i) {
            const auto start = thread_cpu_time();
            auto found = history_->search(query, std::nullopt);
            const auto took = thread_cpu_time() - start;
            EXPECT_TRUE(found) << found.error();
            best = std::min(best, took);
        }
        return best;
    }
    static std::chrono::nanoseconds thread_cpu_time() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    test::TempDir dir_;
    std::filesystem::path path_ = dir_ / "history.db";
    std::shared_ptr<History> history_;
    std::vector<std::string> words_;
};

TEST_F(SearchBounds, QueryKeepsOnlyTheFirstTerms) {
    ASSERT_EQ(kMaxSearchTerms, 32u);
    const std::string first_32 = fts_query(numbered_words(1, 32));
    EXPECT_EQ(std::count(first_32.begin(), first_32.end(), '*'), 32);
    EXPECT_TRUE(first_32.starts_with(R"("w01"* "w02"*)"));
    EXPECT_TRUE(first_32.ends_with(R"("w31"* "w32"*)"));
    struct Case {
        std::string text, query;
    } cases[] = {
        {numbered_words(1, 32), first_32},
        {numbered_words(1, 33), first_32},
        {numbered_words(1, 4000), first_32},
        {numbered_words(1, 32) + " !?, " + numbered_words(33, 5), first_32},
        {" ,, " + numbered_words(1, 32) + "\u2014word", first_32},
        {numbered_words(1, 31) + " don't stop", first_32.substr(0, first_32.rfind(' ')) + R"( "don't"*)"},
    };
    for (const auto& c : cases) {
        const std::string query = fts_query(c.text);
        EXPECT_TRUE(query == c.query) << c.text.substr(0, 40) << " … gave " << query.size() << " bytes ending "
                                      << query.substr(query.size() - std::min<size_t>(query.size(), 40));
    }
}

TEST_F(SearchBounds, FirstTermsAreWhatIsSearched) {
    ASSERT_TRUE(history_);
    ASSERT_TRUE(history_->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history_->record_transcript({"m", "u1", "speaker", 0, 500, numbered_words(1, 32), ""}));
    ASSERT_TRUE(history_->record_transcript({"m", "u2", "speaker", 1000, 1500, numbered_words(1, 33), ""}));

    struct Case {
        std::string query;
        size_t hits;
    } cases[] = {
        {numbered_words(1, 32), 2},
        {numbered_words(1, 33), 2},                            // the 33rd term is not searched
        {numbered_words(1, 32) + " absent", 2},                // nor a missing 33rd
        {numbered_words(1, 31) + " absent " + numbered_words(33, 1), 0},  // the 32nd is
        {numbered_words(2, 31) + " absent", 0},
        {numbered_words(1, 32) + " " + numbered_words(1, 4000), 2},
    };
    for (const auto& c : cases) {
        auto found = history_->search(c.query, std::nullopt);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->size(), c.hits) << c.query.substr(0, 40) << " … " << c.query.substr(c.query.size() - 20);
    }
}

// The search holds the store's lock, so a pasted page must not keep the
// writes of a live call waiting for seconds.
TEST_F(SearchBounds, LongQueryCostsAFewShortOnes) {
    ASSERT_NO_FATAL_FAILURE(fill());
    std::string long_query;
    for (size_t i = 0; i < 4000; ++i) long_query += words_[i % words_.size()] + ' ';
    const std::string short_query = "budget";
    ASSERT_EQ(history_->search(short_query, 500)->size(), size_t{kMeetings * kUtterancesPerMeeting / 20});

    auto short_best = std::chrono::nanoseconds::max();
    auto long_best = std::chrono::nanoseconds::max();
    for (int round = 0; round < 5; ++round) {  // interleaved, so that both see the same load
        short_best = std::min(short_best, cheapest(short_query, 5));
        long_best = std::min(long_best, cheapest(long_query, 2));
    }
    EXPECT_LE(long_best, 10 * short_best) << "4,000 words took " << long_best.count() / 1000 << " µs, one word "
                                          << short_best.count() / 1000 << " µs";
}

}  // namespace
}  // namespace lorva::history
