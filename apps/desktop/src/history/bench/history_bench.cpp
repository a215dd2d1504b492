// Speed of the meeting history: full-text search over 100,000 stored
// utterances (short queries and a pasted page), and how many transcript
// writes per second the store takes (each one its own commit, as during a
// call).
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lorva/history/history.hpp"

namespace {

using lorva::history::History;

constexpr int kMeetings = 500;
constexpr int kUtterancesPerMeeting = 200;  // 100,000 in all

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lorva-history-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// Made-up words from syllables, so the index sees a realistic spread of terms.
std::vector<std::string> vocabulary(std::mt19937& rng, size_t count) {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "pe", "da", "gu", "shi",
                                      "bre", "tor", "fan", "qua", "len", "mor", "zu", "xi"};
    std::uniform_int_distribution<size_t> pick(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) {
        std::string w;
        for (int s = length(rng); s > 0; --s) w += syllables[pick(rng)];
        words.push_back(std::move(w));
    }
    return words;
}

// A store of 100,000 utterances, written in one transaction through a second
// connection so that setting it up stays quick; the store's triggers index it.
struct SearchStore {
    std::filesystem::path dir = make_temp_dir();
    std::shared_ptr<History> history;
    std::vector<std::string> words;

    SearchStore() {
        const auto path = dir / "history.db";
        history = *History::open(path);
        for (int m = 0; m < kMeetings; ++m) (void)history->start_meeting("meeting-" + std::to_string(m), "", "en", "");

        std::mt19937 rng(42);
        words = vocabulary(rng, 5000);
        std::uniform_int_distribution<size_t> word(0, words.size() - 1);
        std::uniform_int_distribution<int> length(6, 16);
        std::uniform_int_distribution<int> percent(0, 99);

        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO utterances(meeting_id, utterance_id, ord, channel, t_start_ms, t_end_ms, "
                           "original, translation) VALUES(?1, ?2, ?3, 'speaker', ?4, ?4 + 1500, ?5, ?6)",
                           -1, &insert, nullptr);
        for (int m = 0; m < kMeetings; ++m) {
            const std::string meeting = "meeting-" + std::to_string(m);
            for (int u = 0; u < kUtterancesPerMeeting; ++u) {
                std::string text;
                for (int n = length(rng); n > 0; --n) text += words[word(rng)] + ' ';
                // Each marker word is in 3% of utterances: both together in about 90.
                if (percent(rng) < 3) text += "budget ";
                if (percent(rng) < 3) text += "quarterly ";
                const std::string translation = percent(rng) < 50 ? words[word(rng)] + " " + words[word(rng)] : "";
                const std::string uid = "u" + std::to_string(u);
                sqlite3_bind_text(insert, 1, meeting.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 3, u + 1);
                sqlite3_bind_int(insert, 4, u * 2000);
                sqlite3_bind_text(insert, 5, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 6, translation.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~SearchStore() {
        history.reset();
        std::filesystem::remove_all(dir);
    }
};

SearchStore& search_store() {
    static SearchStore store;
    return store;
}

void BM_SearchTwoWords(benchmark::State& state, const char* query) {
    auto& history = *search_store().history;
    size_t hits = 0;
    for (auto _ : state) {
        auto found = history.search(query, std::nullopt);
        if (!found) state.SkipWithError(found.error().c_str());
        hits = found ? found->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
// Two whole words, each in 3% of the utterances.
BENCHMARK_CAPTURE(BM_SearchTwoWords, two_words, "budget quarterly")->Unit(benchmark::kMillisecond);
// Word starts that each stand for hundreds of index terms.
BENCHMARK_CAPTURE(BM_SearchTwoWords, two_short_prefixes, "bud qua")->Unit(benchmark::kMillisecond);
// Two-letter starts that together match about a fifth of all utterances.
BENCHMARK_CAPTURE(BM_SearchTwoWords, two_letter_prefixes, "ka lo")->Unit(benchmark::kMillisecond);

// A pasted page of 4,000 stored words: only the first terms are searched, so
// it should cost about what a short query does.
void BM_SearchLongQuery(benchmark::State& state) {
    auto& store = search_store();
    std::string query;
    for (size_t i = 0; i < 4000; ++i) query += store.words[i % store.words.size()] + ' ';
    size_t hits = 0;
    for (auto _ : state) {
        auto found = store.history->search(query, std::nullopt);
        if (!found) state.SkipWithError(found.error().c_str());
        hits = found ? found->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchLongQuery)->Unit(benchmark::kMillisecond);

void BM_InsertTranscript(benchmark::State& state) {
    const auto dir = make_temp_dir();
    auto history = *History::open(dir / "history.db");
    (void)history->start_meeting("meeting", "", "en", "");
    int64_t n = 0;
    for (auto _ : state) {
        const std::string uid = "u" + std::to_string(n);
        auto done = history->record_transcript(
            {"meeting", uid, "speaker", n * 2000, n * 2000 + 1500, "so the budget for the third quarter is fixed now", "S1"});
        if (!done) state.SkipWithError(done.error().c_str());
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    history.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InsertTranscript)->Unit(benchmark::kMicrosecond)->UseRealTime();  // each write waits for its sync

}  // namespace

BENCHMARK_MAIN();
