// Opening the store, meeting writes, the session bridge's writes and the map
// of suggestions being streamed.
#include "lorva/history/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "connection.hpp"
#include "lorva/history/text.hpp"
#include "lorva/log.hpp"
#include "lorva/private_dirs.hpp"
#include "schema.hpp"

namespace lorva::history {
namespace {

// This tag goes on each log line written from here, so the store's warnings can be filtered as one
// group.
constexpr std::string_view kTarget = "history";

// Drops group and other rights from a file an older version left wider.
void narrow_to_owner(const std::string& file) {
    // A missing file, as the -wal and -shm often are, makes stat fail and is left alone. So is one
    // already narrow: 0600 & 077 is 0, while 0644 & 077 is 044 and leads to the chmod.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    if (::chmod(file.c_str(), 0600) != 0)
        log::warn(kTarget, "history: store file not made owner-only", {{"file", file}, {"error", std::strerror(errno)}});
}

// SQLite creates a database with 0644 less the umask, and its -wal and -shm
// with the database's mode: creating the file first with 0600 keeps all
// three owner-only. The store holds what was said in meetings.
Status create_private_store(const std::filesystem::path& path) {
    // There is no O_TRUNC, so an existing database keeps its contents. The 0600 counts only when
    // this call creates the file, which is why older files still go through narrow_to_owner below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    ::close(fd);
    // A chmod that fails is logged inside narrow_to_owner and does not stop the store from
    // opening.
    for (const char* suffix : {"", "-wal", "-shm"}) narrow_to_owner(path.string() + suffix);
    return {};
}

// The caller gets only the step, while the cause goes to the log alone. The step is moved after
// logging, so the log call still sees its text.
std::unexpected<std::string> failed_step(std::string step, const std::string& cause) {
    log::warn(kTarget, step, {{"error", cause}});
    return fail(std::move(step));
}

// The conflict branch leaves out started_at, so starting a known meeting again keeps its first
// start time. Its summary, end and duration also stay as they were.
constexpr std::string_view kUpsertMeeting =
    "INSERT INTO meetings(id, started_at, source_lang, target_lang, preset_name)\n"
    "             VALUES(?1, ?2, ?3, ?4, ?5)\n"
    "             ON CONFLICT(id) DO UPDATE SET source_lang = excluded.source_lang,\n"
    "                 target_lang = excluded.target_lang, preset_name = excluded.preset_name";

// A new utterance gets the next ord in its meeting: 1 when there are none, 4 when the highest is
// 3. The conflict branch touches neither ord nor translation, so rewriting the second utterance
// leaves it second and keeps a translation already stored.
constexpr std::string_view kUpsertTranscript =
    "INSERT INTO utterances(meeting_id, utterance_id, ord, channel, t_start_ms, t_end_ms, original, speaker)\n"
    "             VALUES(?1, ?2, (SELECT COALESCE(MAX(ord), 0) + 1 FROM utterances WHERE meeting_id = ?1), "
    "?3, ?4, ?5, ?6, ?7)\n"
    "             ON CONFLICT(meeting_id, utterance_id) DO UPDATE SET\n"
    "                 channel = excluded.channel, t_start_ms = excluded.t_start_ms,\n"
    "                 t_end_ms = excluded.t_end_ms, original = excluded.original,\n"
    "                 speaker = excluded.speaker";

// A translation may arrive before its transcript. It then creates the row, with original left at
// its empty default, and takes the ord; kUpsertTranscript later fills in the rest without moving
// it.
constexpr std::string_view kUpsertTranslation =
    "INSERT INTO utterances(meeting_id, utterance_id, ord, translation)\n"
    "             VALUES(?1, ?2, (SELECT COALESCE(MAX(ord), 0) + 1 FROM utterances WHERE meeting_id = ?1), ?3)\n"
    "             ON CONFLICT(meeting_id, utterance_id) DO UPDATE SET translation = excluded.translation";

// A plain insert with no conflict clause: storing the same suggestion twice gives two rows. The
// utterance_id here is the integer id of an utterances row, not the text key the other statements
// use.
constexpr std::string_view kInsertSuggestion =
    "INSERT INTO suggestions(meeting_id, utterance_id, text_target, text_native)\n"
    "             VALUES(?1, ?2, ?3, ?4)";

}  // namespace

ExportFormat export_format_from(std::string_view format) {
    // The match is exact, so "TXT" or an unknown format falls back to Markdown rather than
    // failing.
    return format == "txt" ? ExportFormat::PlainText : ExportFormat::Markdown;
}

// A null clock is accepted and replaced by the real one, so clock_ can be used without a check in
// now_text.
History::History(std::unique_ptr<Connection> connection, std::shared_ptr<Clock> clock)
    : connection_(std::move(connection)), clock_(clock ? std::move(clock) : real_clock()) {}

// Defined here, where connection.hpp is included, because destroying a unique_ptr needs the
// complete Connection type.
History::~History() = default;

// The steps depend on their order: the directory must exist before the file, and the file must
// exist with its narrow mode before SQLite opens it. The journal mode is set before init writes
// the schema.
Result<std::shared_ptr<History>> History::open(const std::filesystem::path& path, std::shared_ptr<Clock> clock) {
    const auto parent = path.parent_path();
    // A bare file name has no parent path, and then there is no directory to make.
    if (!parent.empty()) {
        if (auto made = create_private_dirs(parent); !made) return failed_step("mkdir " + parent.string(), made.error());
    }
    if (auto made = create_private_store(path); !made) return failed_step("open " + path.string(), made.error());
    auto connection = Connection::open(path.string());
    // This gives the caller the same text as a failure in create_private_store; only the logged
    // cause tells the two apart.
    if (!connection) return failed_step("open " + path.string(), connection.error());
    // Without the write-ahead log the store still works, only slower.
    if (auto wal = (*connection)->exec("PRAGMA journal_mode=WAL"); !wal)
        log::debug(kTarget, "history: journal mode unchanged", {{"error", wal.error()}});
    return init(std::move(*connection), std::move(clock));
}

// Needs no directory, file mode or write-ahead log, and its contents vanish with the connection.
// Everything after opening is shared with the file store through init.
Result<std::shared_ptr<History>> History::open_in_memory(std::shared_ptr<Clock> clock) {
    auto connection = Connection::open(":memory:");
    if (!connection) return fail(connection.error());
    return init(std::move(*connection), std::move(clock));
}

// The schema is in place before a History exists, so no method can meet missing tables. On failure
// the connection is released with the unique_ptr.
Result<std::shared_ptr<History>> History::init(std::unique_ptr<Connection> connection,
                                               std::shared_ptr<Clock> clock) {
    if (auto ready = init_schema(*connection); !ready) return fail(ready.error());
    return std::shared_ptr<History>(new History(std::move(connection), std::move(clock)));
}

// Reads the clock without taking a lock. start_meeting and record_end call it before locking, so
// the time they store does not include a wait for the connection.
std::string History::now_text() const { return format_local_rfc3339(clock_->wall()); }

// --- meeting writes ---

Status History::start_meeting(std::string_view id, std::string_view source_lang, std::string_view target_lang,
                              std::string_view preset_name) {
    // This drops half-streamed suggestions of every meeting, even if the upsert then fails.
    // pending_mutex_ is released again before connection_mutex_ is taken; no method here holds
    // both, which rules out a deadlock between them.
    clear_pending();  // a suggestion half-streamed before a restart is never stored
    const std::string started_at = now_text();
    std::lock_guard lock(connection_mutex_);
    auto stmt = connection_->prepare(kUpsertMeeting);
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, id).bind(2, started_at).bind(3, source_lang).bind(4, target_lang).bind(5, preset_name).run();
}

// An id without a row is not an error: the UPDATE then matches nothing. The same goes for
// set_suggestion_accepted and record_end.
Status History::set_summary(std::string_view id, std::string_view summary) {
    std::lock_guard lock(connection_mutex_);
    auto stmt = connection_->prepare("UPDATE meetings SET summary = ?2 WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, id).bind(2, summary).run();
}

Status History::name_speaker(std::string_view meeting_id, std::string_view speaker, std::string_view name) {
    // A name of nothing but white space means "forget the name": the row is deleted, and reads
    // then return an empty speaker name. The trimmed view points into the caller's text, which
    // outlives this call.
    const std::string_view trimmed = trim_white_space(name);
    std::lock_guard lock(connection_mutex_);
    auto stmt = trimmed.empty()
                    ? connection_->prepare("DELETE FROM speaker_names WHERE meeting_id = ?1 AND speaker = ?2")
                    : connection_->prepare(
                          "INSERT INTO speaker_names(meeting_id, speaker, name) VALUES(?1, ?2, ?3)\n"
                          "             ON CONFLICT(meeting_id, speaker) DO UPDATE SET name = excluded.name");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, meeting_id).bind(2, speaker);
    // The DELETE has only two parameters, so the third is bound for the INSERT alone.
    if (!trimmed.empty()) stmt->bind(3, trimmed);
    return stmt->run();
}

Status History::set_suggestion_accepted(int64_t suggestion_id, bool accepted) {
    std::lock_guard lock(connection_mutex_);
    auto stmt = connection_->prepare("UPDATE suggestions SET accepted = ?2 WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    // SQLite has no boolean type, so the flag is kept as 0 or 1; History::get turns it back with a
    // comparison to 0.
    return stmt->bind(1, suggestion_id).bind(2, int64_t{accepted ? 1 : 0}).run();
}

Status History::delete_meeting(std::string_view id) {
    std::lock_guard lock(connection_mutex_);
    {
        // Deleting the meeting cascades to its utterances, suggestions and speaker names, and the
        // delete trigger on utterances takes their words out of the search index. The inner block
        // destroys the statement before the clean-up below.
        auto stmt = connection_->prepare("DELETE FROM meetings WHERE id = ?1");
        if (!stmt) return fail(stmt.error());
        if (auto deleted = stmt->bind(1, id).run(); !deleted) return deleted;
        // With no such meeting nothing was freed, so the costly merge and checkpoint are skipped
        // and the call succeeds.
        if (connection_->changes() == 0) return {};
    }
    // Secure delete overwrites freed pages, but the search index keeps deleted
    // words in its segments until they are merged, and the write-ahead log
    // keeps old page images until it is reset.
    if (auto merged = connection_->exec("INSERT INTO utterances_fts(utterances_fts) VALUES('optimize')"); !merged)
        log::warn(kTarget, "history: index compaction after delete failed", {{"error", merged.error()}});
    // This follows the merge because the merge itself writes pages to the log. The rows are
    // already gone by now, so a failure in either step is logged and the call still reports
    // success.
    if (auto truncated = connection_->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !truncated)
        log::warn(kTarget, "history: log truncation after delete failed", {{"error", truncated.error()}});
    return {};
}

// Failing to delete the rows or empty the index is returned to the caller; failing to shrink the
// files afterwards is only logged.
Status History::clear() {
    std::lock_guard lock(connection_mutex_);
    if (auto deleted = connection_->exec("DELETE FROM meetings;"); !deleted) return deleted;
    // The index would keep every word in its segments until merged: drop it whole.
    if (auto emptied = connection_->exec("INSERT INTO utterances_fts(utterances_fts) VALUES('delete-all')"); !emptied)
        return emptied;
    // VACUUM rebuilds the database without its free pages. It comes before the checkpoint because
    // in WAL mode the rebuilt pages pass through the log too.
    if (auto vacuumed = connection_->exec("VACUUM;"); !vacuumed)
        log::warn(kTarget, "history: vacuum after clear failed", {{"error", vacuumed.error()}});
    if (auto truncated = connection_->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !truncated)
        log::warn(kTarget, "history: log truncation after clear failed", {{"error", truncated.error()}});
    return {};
}

// Deletes meetings that started at or before the given time. julianday compares instants, not
// text: 10:00+02:00 is 08:00 UTC, so a meeting begun at 09:00+00:00 is later and stays, though its
// text sorts first. If the given time cannot be read, nothing is deleted.
Status History::clear_through(std::string_view through) {
    std::lock_guard lock(connection_mutex_);
    {
        // A start that does not read as a time is not kept either.
        auto stmt = connection_->prepare(
            "DELETE FROM meetings WHERE julianday(?1) IS NOT NULL"
            " AND NOT coalesce(julianday(started_at) > julianday(?1), 0)");
        if (!stmt) return fail(stmt.error());
        if (auto deleted = stmt->bind(1, through).run(); !deleted) return deleted;
    }
    // Other meetings may remain, so the index is merged here rather than emptied as in clear.
    if (auto merged = connection_->exec("INSERT INTO utterances_fts(utterances_fts) VALUES('optimize')"); !merged)
        log::warn(kTarget, "history: index compaction after clear failed", {{"error", merged.error()}});
    if (auto vacuumed = connection_->exec("VACUUM;"); !vacuumed)
        log::warn(kTarget, "history: vacuum after clear failed", {{"error", vacuumed.error()}});
    if (auto truncated = connection_->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !truncated)
        log::warn(kTarget, "history: log truncation after clear failed", {{"error", truncated.error()}});
    return {};
}

// --- the session bridge's writes ---

Status History::record_transcript(const TranscriptWrite& write) {
    std::lock_guard lock(connection_mutex_);
    // The meeting row must exist already: with foreign keys on, an utterance for an unknown
    // meeting is refused and the error returned.
    auto stmt = connection_->prepare(kUpsertTranscript);
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, write.meeting_id)
        .bind(2, write.utterance_id)
        .bind(3, write.channel)
        .bind(4, write.t_start_ms)
        .bind(5, write.t_end_ms)
        .bind(6, write.text)
        .bind(7, write.speaker)
        .run();
}

// Removes the whole row, translation included, and the delete trigger clears its index entry.
// Suggestions are left in place, and withdrawing an unknown utterance succeeds.
Status History::withdraw_utterance(std::string_view meeting_id, std::string_view utterance_id) {
    std::lock_guard lock(connection_mutex_);
    auto stmt = connection_->prepare("DELETE FROM utterances WHERE meeting_id = ?1 AND utterance_id = ?2");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, meeting_id).bind(2, utterance_id).run();
}

Status History::record_translation(std::string_view meeting_id, std::string_view utterance_id,
                                   std::string_view translation) {
    std::lock_guard lock(connection_mutex_);
    auto stmt = connection_->prepare(kUpsertTranslation);
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, meeting_id).bind(2, utterance_id).bind(3, translation).run();
}

Status History::record_suggestion(std::string_view meeting_id, const Pending& suggestion) {
    // A suggestion with neither text counts as success and leaves no row; one of the two is enough
    // to store it.
    if (suggestion.text_target.empty() && suggestion.text_native.empty()) return {};
    std::lock_guard lock(connection_mutex_);
    // Stays empty when the suggestion names no utterance or names one not stored. The suggestion
    // is then kept with a NULL link. Look-up and insert share one lock, so withdraw_utterance
    // cannot remove the row between them.
    std::optional<int64_t> utterance_row;
    if (suggestion.utterance_id) {
        auto find = connection_->prepare("SELECT id FROM utterances WHERE meeting_id = ?1 AND utterance_id = ?2");
        if (!find) return fail(find.error());
        find->bind(1, meeting_id).bind(2, std::string_view(*suggestion.utterance_id));
        auto row = find->step();
        if (!row) return fail(row.error());
        if (*row) utterance_row = find->integer(0);
    }
    auto insert = connection_->prepare(kInsertSuggestion);
    if (!insert) return fail(insert.error());
    return insert->bind(1, meeting_id)
        .bind_optional(2, utterance_row)
        .bind(3, suggestion.text_target)
        .bind(4, suggestion.text_native)
        .run();
}

// The end time is overwritten on each call, but the duration never shrinks: with 1200 stored, a
// later call with 300 leaves 1200.
Status History::record_end(std::string_view meeting_id, int64_t duration_sec) {
    const std::string ended_at = now_text();
    std::lock_guard lock(connection_mutex_);
    auto stmt =
        connection_->prepare("UPDATE meetings SET ended_at = ?2, duration_sec = MAX(duration_sec, ?3) WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, meeting_id).bind(2, ended_at).bind(3, duration_sec).run();
}

// --- suggestions being streamed ---

std::optional<Pending> History::gather_suggestion(std::string_view id, std::optional<std::string_view> utterance_id,
                                                  std::string_view chunk_target, std::string_view chunk_native,
                                                  bool done) {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    // The first chunk of an id creates its entry, so a suggestion that arrives whole in one chunk
    // takes the same path.
    if (it == pending_.end()) it = pending_.emplace(std::string(id), Pending{}).first;
    Pending& entry = it->second;
    // A chunk without an utterance id does not erase one given earlier; the last non-empty id
    // wins.
    if (utterance_id && !utterance_id->empty()) entry.utterance_id = std::string(*utterance_id);
    entry.text_target.append(chunk_target);
    entry.text_native.append(chunk_native);
    if (!done) return std::nullopt;
    // entry refers into the map, so its content is moved out before erase destroys it. Chunks
    // "Hel" and then "lo" with done set return "Hello", ready for record_suggestion, and a later
    // chunk with the same id starts afresh.
    Pending finished = std::move(entry);
    pending_.erase(it);
    return finished;
}

void History::clear_pending() {
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
}

// The count is a snapshot: another thread may add or finish a suggestion once the lock is
// released.
size_t History::pending_count() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

}  // namespace lorva::history
