// Reading the store: the paged list, one meeting, the transcript for the
// service, and full-text search.
#include <algorithm>

#include "connection.hpp"
#include "lorva/history/history.hpp"
#include "lorva/history/text.hpp"

namespace lorva::history {
namespace {

// A missing limit takes the fallback, and the result stays within 1 to 500: 0 becomes 1 and 1000
// becomes 500.
constexpr int64_t clamp_limit(std::optional<uint32_t> limit, uint32_t fallback) {
    return std::clamp<int64_t>(limit.value_or(fallback), 1, 500);
}

// read_brief picks these columns by position, 0 to 7, so a change to the order or number here
// needs the same change there.
constexpr std::string_view kMeetingColumns =
    "SELECT id, started_at, ended_at, duration_sec, source_lang, target_lang, preset_name, summary ";

// Leaves first_line unset, since that may need a second query; list and get fill it in. ended_at
// stays empty while the column is NULL, that is, until record_end has run for the meeting.
MeetingBrief read_brief(const Statement& row) {
    MeetingBrief brief;
    brief.id = row.text(0);
    brief.started_at = row.text(1);
    if (!row.is_null(2)) brief.ended_at = row.text(2);
    brief.duration_sec = row.integer(3);
    brief.langs = {row.text(4), row.text(5)};
    brief.preset_name = row.text(6);
    brief.summary = row.text(7);
    return brief;
}

// The preview line: from the summary, or else the first recognised utterance.
// The caller holds the connection lock.
Result<std::string> first_line(Connection& connection, std::string_view meeting_id, std::string_view summary) {
    // A summary with any non-blank line settles the matter, even when only markers are in it:
    // "###" gives an empty preview and the utterances are not consulted.
    if (auto line = summary_first_line(summary)) return std::move(*line);
    auto stmt = connection.prepare(
        "SELECT original FROM utterances WHERE meeting_id = ?1 AND original <> '' ORDER BY ord LIMIT 1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, meeting_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // A meeting with nothing recognised yet gets an empty preview, not an error.
    return *row ? stmt->text(0) : std::string{};
}

// Steps the statement to its end and turns each row into a T. read has to build a value that
// stands on its own, because the next step moves the statement to another row. An error part-way
// discards the rows gathered so far.
template <class T, class Read>
Result<std::vector<T>> collect(Statement& stmt, Read read) {
    std::vector<T> out;
    for (;;) {
        auto row = stmt.step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back(read(stmt));
    }
}

}  // namespace

// For the next page, pass the started_at of the last brief received; the strict comparison leaves
// that one out. Without a cursor, ?1 is NULL and the page starts at the newest meeting.
Result<std::vector<MeetingBrief>> History::list(std::optional<std::string_view> cursor,
                                                std::optional<uint32_t> limit) const {
    std::lock_guard lock(connection_mutex_);
    auto stmt = connection_->prepare(std::string(kMeetingColumns) +
                                     "FROM meetings WHERE ?1 IS NULL OR started_at < ?1 "
                                     "ORDER BY started_at DESC, rowid DESC LIMIT ?2");
    if (!stmt) return fail(stmt.error());
    stmt->bind_optional(1, cursor).bind(2, clamp_limit(limit, 50));
    auto briefs = collect<MeetingBrief>(*stmt, read_brief);
    if (!briefs) return briefs;
    // This can run one more query per brief, all under the lock taken above, so no write through
    // this object falls between the page and its previews.
    for (auto& brief : *briefs) {
        auto line = first_line(*connection_, brief.id, brief.summary);
        if (!line) return fail(line.error());
        brief.first_line = std::move(*line);
    }
    return briefs;
}

// The meeting, its utterances and its suggestions are read under one lock, so a write through this
// object cannot leave them out of step with each other.
Result<std::optional<MeetingRecord>> History::get(std::string_view id) const {
    std::lock_guard lock(connection_mutex_);
    MeetingRecord record;
    {
        auto stmt = connection_->prepare(std::string(kMeetingColumns) + "FROM meetings WHERE id = ?1");
        if (!stmt) return fail(stmt.error());
        stmt->bind(1, id);
        auto row = stmt->step();
        if (!row) return fail(row.error());
        // An unknown id is a successful result holding an empty optional; callers must tell it
        // apart from an error.
        if (!*row) return std::optional<MeetingRecord>{};
        record.brief = read_brief(*stmt);
    }
    auto line = first_line(*connection_, record.brief.id, record.brief.summary);
    if (!line) return fail(line.error());
    record.brief.first_line = std::move(*line);

    // The LEFT JOIN keeps utterances whose speaker has no name, giving them an empty one. The
    // primary key of speaker_names allows one name per speaker and meeting, so the join cannot
    // repeat an utterance.
    auto utterances = connection_->prepare(
        "SELECT u.id, u.ord, u.channel, u.t_start_ms, u.t_end_ms, u.original, u.translation,\n"
        "       u.speaker, coalesce(n.name, '')\n"
        "FROM utterances u\n"
        "LEFT JOIN speaker_names n ON n.meeting_id = u.meeting_id AND n.speaker = u.speaker\n"
        "WHERE u.meeting_id = ?1 ORDER BY u.ord");
    if (!utterances) return fail(utterances.error());
    utterances->bind(1, id);
    // The fields are filled by position, so the SELECT list above and the members of Utterance
    // must stay in the same order.
    auto rows = collect<Utterance>(*utterances, [](const Statement& r) {
        return Utterance{r.integer(0), r.integer(1), r.text(2), r.integer(3), r.integer(4),
                         r.text(5),    r.text(6),    r.text(7), r.text(8)};
    });
    if (!rows) return fail(rows.error());
    record.utterances = std::move(*rows);

    auto suggestions = connection_->prepare(
        "SELECT id, utterance_id, text_target, text_native, accepted\n"
        "FROM suggestions WHERE meeting_id = ?1 ORDER BY id");
    if (!suggestions) return fail(suggestions.error());
    suggestions->bind(1, id);
    auto suggestion_rows = collect<SuggestionRow>(*suggestions, [](const Statement& r) {
        SuggestionRow s{r.integer(0), std::nullopt, r.text(2), r.text(3), r.integer(4) != 0};
        // A NULL link stays an empty optional, so it is not mistaken for row id 0.
        if (!r.is_null(1)) s.utterance_id = r.integer(1);
        return s;
    });
    if (!suggestion_rows) return fail(suggestion_rows.error());
    record.suggestions = std::move(*suggestion_rows);
    return std::optional<MeetingRecord>(std::move(record));
}

Result<std::vector<TranscriptLine>> History::transcript(std::string_view meeting_id) const {
    std::lock_guard lock(connection_mutex_);
    // Rows with an empty original, such as a translation whose transcript has not arrived, are
    // left out.
    auto stmt = connection_->prepare(
        "SELECT channel, original, t_start_ms, t_end_ms FROM utterances\n"
        "WHERE meeting_id = ?1 AND original <> '' ORDER BY ord");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, meeting_id);
    return collect<TranscriptLine>(*stmt, [](const Statement& r) {
        return TranscriptLine{r.text(0), r.text(1), r.integer(2), r.integer(3)};
    });
}

Result<std::vector<SearchHit>> History::search(std::string_view query, std::optional<uint32_t> limit) const {
    // The query is built before locking. Text without a letter, number or apostrophe gives no
    // terms, and the search ends with no hits and no database work.
    const std::string match = fts_query(query);
    if (match.empty()) return std::vector<SearchHit>{};
    std::lock_guard lock(connection_mutex_);
    // The index row id equals the utterance id, which is what joins a hit to its text. Hits come
    // newest meeting first and then in spoken order, not by relevance, so the limit cuts off the
    // oldest meetings.
    auto stmt = connection_->prepare(
        "SELECT u.meeting_id, m.started_at, u.id, u.channel, u.t_start_ms, u.original, u.translation\n"
        "FROM utterances_fts f\n"
        "JOIN utterances u ON u.id = f.rowid\n"
        "JOIN meetings m ON m.id = u.meeting_id\n"
        "WHERE utterances_fts MATCH ?1\n"
        "ORDER BY m.started_at DESC, u.ord LIMIT ?2");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, match).bind(2, clamp_limit(limit, 100));
    return collect<SearchHit>(*stmt, [](const Statement& r) {
        return SearchHit{r.text(0), r.text(1), r.integer(2), r.text(3), r.integer(4), r.text(5), r.text(6)};
    });
}

}  // namespace lorva::history
