// The meeting history: one SQLite database (with an FTS5 index over what was
// said) shared by the whole application.
//
// Locking: one connection behind one mutex, and the map of suggestions still
// being streamed behind a second mutex. Every operation takes the lock it
// needs for its whole run and releases it before returning; no operation holds
// both, and none calls back into caller code under a lock. All operations are
// blocking and safe from any thread; callers that must not stall (the main
// thread) run them on a worker.
//
// Errors are the failing step's text ("mkdir …", "open …", "history schema",
// "history migrations") or SQLite's own message; the store stays usable after
// any failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorva/clock.hpp"
#include "lorva/error.hpp"
#include "lorva/history/records.hpp"

namespace lorva::history {

// A suggestion whose chunks are still arriving.
struct Pending {
    std::optional<std::string> utterance_id;  // the service's id, when a chunk carried one
    std::string text_target;
    std::string text_native;
};

// One final transcript, as the session bridge writes it.
struct TranscriptWrite {
    std::string_view meeting_id;
    std::string_view utterance_id;
    std::string_view channel;  // "mic" or "speaker"
    int64_t t_start_ms = 0;
    int64_t t_end_ms = 0;
    std::string_view text;
    std::string_view speaker;
};

// Which export a caller wants; any format text but exactly "txt" is Markdown.
enum class ExportFormat { Markdown, PlainText };
ExportFormat export_format_from(std::string_view format);

enum class Translations { Include, Omit };

class Connection;

class History {
public:
    // Opens (creating when missing) the database file; missing parent folders
    // are created with mode 0700, as they hold what was said in meetings. The
    // file and its -wal and -shm are created 0600 whatever the umask, and
    // narrowed to 0600 when an older version left them wider.
    // `clock`'s wall time stamps meeting starts and ends (the real clock when
    // null).
    static Result<std::shared_ptr<History>> open(const std::filesystem::path& path,
                                                 std::shared_ptr<Clock> clock = nullptr);
    // A private database with the same schema; nothing survives the process.
    static Result<std::shared_ptr<History>> open_in_memory(std::shared_ptr<Clock> clock = nullptr);

    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // --- meeting writes ---
    // Empties the pending-suggestion map, then creates the meeting row or, for
    // a known id, replaces only its languages and preset name.
    Status start_meeting(std::string_view id, std::string_view source_lang, std::string_view target_lang,
                         std::string_view preset_name);
    Status set_summary(std::string_view id, std::string_view summary);
    // A name that is empty after trimming Unicode white space removes the name.
    Status name_speaker(std::string_view meeting_id, std::string_view speaker, std::string_view name);
    Status set_suggestion_accepted(int64_t suggestion_id, bool accepted);
    // Removes the meeting with its utterances, suggestions and speaker names,
    // then compacts the search index and truncates the write-ahead log so
    // that the deleted texts are no longer in either file.
    Status delete_meeting(std::string_view id);
    // Removes every meeting, empties the search index, vacuums and truncates
    // the write-ahead log. Only the removal and the emptying of the index can
    // fail; a failed vacuum is logged and the history is empty all the same.
    Status clear();
    // Removes the meetings started up to `through` (a time as `now_text`
    // gives it; zones compare as instants), then compacts the search index,
    // vacuums and truncates the write-ahead log; only the removal can fail.
    // Meetings started later stay.
    Status clear_through(std::string_view through);
    // Now, as meeting starts are stamped: local RFC 3339 with its offset.
    std::string now_text() const;

    // --- writes of the session bridge and the end of a meeting ---
    // A final transcript with text: creates the utterance at the next position
    // of its meeting, or fills the row a translation created earlier.
    Status record_transcript(const TranscriptWrite& write);
    // A final transcript with empty text withdraws the utterance.
    Status withdraw_utterance(std::string_view meeting_id, std::string_view utterance_id);
    Status record_translation(std::string_view meeting_id, std::string_view utterance_id,
                              std::string_view translation);
    // A completed suggestion, linked to its utterance's row when that row
    // exists. Writes nothing when both texts are empty.
    Status record_suggestion(std::string_view meeting_id, const Pending& suggestion);
    // Records the end time (now) and keeps the larger of the two durations.
    Status record_end(std::string_view meeting_id, int64_t duration_sec);

    // --- suggestions being streamed (map lock only) ---
    // Adds one chunk to the suggestion `id`; a non-empty utterance id replaces
    // an earlier one. On the done chunk the entry leaves the map and is
    // returned, ready for record_suggestion.
    std::optional<Pending> gather_suggestion(std::string_view id, std::optional<std::string_view> utterance_id,
                                             std::string_view chunk_target, std::string_view chunk_native,
                                             bool done);
    void clear_pending();
    size_t pending_count() const;

    // --- reading ---
    // Newest first; `cursor` is the start time of the last meeting already
    // shown. limit: 50 when absent, 0 → 1, at most 500.
    Result<std::vector<MeetingBrief>> list(std::optional<std::string_view> cursor,
                                           std::optional<uint32_t> limit) const;
    // No meeting with that id gives an absent record, not an error.
    Result<std::optional<MeetingRecord>> get(std::string_view id) const;
    // The utterances with recognised text, in order, for the service.
    Result<std::vector<TranscriptLine>> transcript(std::string_view meeting_id) const;
    // Every word of the query must start a word of the original or the
    // translation; only the first kMaxSearchTerms words are searched (text.hpp).
    // A query without letters or numbers returns nothing without touching
    // the database. limit: 100 when absent, 0 → 1, at most 500.
    Result<std::vector<SearchHit>> search(std::string_view query, std::optional<uint32_t> limit) const;
    // The meeting as a document; "meeting not found" for an unknown id.
    Result<std::string> export_meeting(std::string_view id, ExportFormat format, Translations translations) const;

private:
    History(std::unique_ptr<Connection> connection, std::shared_ptr<Clock> clock);
    static Result<std::shared_ptr<History>> init(std::unique_ptr<Connection> connection,
                                                 std::shared_ptr<Clock> clock);

    mutable std::mutex connection_mutex_;
    std::unique_ptr<Connection> connection_;
    mutable std::mutex pending_mutex_;
    std::map<std::string, Pending, std::less<>> pending_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace lorva::history
