/*
 * Brings a database to the layout that the store's queries expect. init_schema runs a script that
 * creates what is missing, then checks whether utterances has a speaker column and adds it if not.
 * It has to run on every connection, not just on new files, because SQLite keeps the foreign key
 * setting per connection and the cascading deletes depend on it. Triggers in the script keep the
 * search index in step with the utterances, so ordinary writes need not touch it.
 */
#include "schema.hpp"

#include "lorva/log.hpp"

namespace lorva::history {
namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added here also needs a migration
// step below. The unique index utterances_key is what the upserts' ON CONFLICT(meeting_id,
// utterance_id) relies on. The search table stores no text of its own, so removing an entry means
// handing FTS5 the old values exactly as indexed; an update therefore deletes with the old values
// and then inserts the new ones.
constexpr const char* kSchema = R"sql(
PRAGMA foreign_keys = ON;
PRAGMA secure_delete = ON;

CREATE TABLE IF NOT EXISTS meetings (
    id           TEXT PRIMARY KEY,
    started_at   TEXT NOT NULL,
    ended_at     TEXT,
    duration_sec INTEGER NOT NULL DEFAULT 0,
    source_lang  TEXT NOT NULL DEFAULT '',
    target_lang  TEXT NOT NULL DEFAULT '',
    preset_name  TEXT NOT NULL DEFAULT '',
    summary      TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS utterances (
    id           INTEGER PRIMARY KEY,
    meeting_id   TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    utterance_id TEXT NOT NULL DEFAULT '',
    speaker      TEXT NOT NULL DEFAULT '',
    ord          INTEGER NOT NULL,
    channel      TEXT NOT NULL DEFAULT 'speaker',
    t_start_ms   INTEGER NOT NULL DEFAULT 0,
    t_end_ms     INTEGER NOT NULL DEFAULT 0,
    original     TEXT NOT NULL DEFAULT '',
    translation  TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX IF NOT EXISTS utterances_key ON utterances(meeting_id, utterance_id);
CREATE INDEX IF NOT EXISTS utterances_ord ON utterances(meeting_id, ord);

CREATE TABLE IF NOT EXISTS suggestions (
    id           INTEGER PRIMARY KEY,
    meeting_id   TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    utterance_id INTEGER,
    text_target  TEXT NOT NULL DEFAULT '',
    text_native  TEXT NOT NULL DEFAULT '',
    accepted     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS suggestions_meeting ON suggestions(meeting_id);

CREATE TABLE IF NOT EXISTS speaker_names (
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    speaker    TEXT NOT NULL,
    name       TEXT NOT NULL,
    PRIMARY KEY (meeting_id, speaker)
);

CREATE VIRTUAL TABLE IF NOT EXISTS utterances_fts
    USING fts5(original, translation, content='utterances', content_rowid='id');

CREATE TRIGGER IF NOT EXISTS utterances_ai AFTER INSERT ON utterances BEGIN
    INSERT INTO utterances_fts(rowid, original, translation)
        VALUES (new.id, new.original, new.translation);
END;
CREATE TRIGGER IF NOT EXISTS utterances_ad AFTER DELETE ON utterances BEGIN
    INSERT INTO utterances_fts(utterances_fts, rowid, original, translation)
        VALUES ('delete', old.id, old.original, old.translation);
END;
CREATE TRIGGER IF NOT EXISTS utterances_au AFTER UPDATE ON utterances BEGIN
    INSERT INTO utterances_fts(utterances_fts, rowid, original, translation)
        VALUES ('delete', old.id, old.original, old.translation);
    INSERT INTO utterances_fts(rowid, original, translation)
        VALUES (new.id, new.original, new.translation);
END;
)sql";

// table_info returns one row per column with the name at index 1. Running out of rows means the
// column is absent, while a failed step is reported as an error and not taken for absence.
Result<bool> has_speaker_column(Connection& connection) {
    auto columns = connection.prepare("PRAGMA table_info(utterances)");
    if (!columns) return fail(columns.error());
    for (;;) {
        auto row = columns->step();
        if (!row) return fail(row.error());
        if (!*row) return false;
        if (columns->text(1) == "speaker") return true;
    }
}

// The step is the whole error text the caller sees; SQLite's own message goes only to the log.
std::unexpected<std::string> failed_step(const char* step, const std::string& cause) {
    log::warn("history", step, {{"error", cause}});
    return fail(step);
}

}  // namespace

Status init_schema(Connection& connection) {
    if (auto done = connection.exec(kSchema); !done) return failed_step("history schema", done.error());

    // This comes after the script so that the table is sure to exist. A new database already has
    // the column from the script and skips the ALTER.
    auto has_speaker = has_speaker_column(connection);
    if (!has_speaker) return failed_step("history migrations", has_speaker.error());
    if (!*has_speaker) {
        // SQLite has no IF NOT EXISTS for ADD COLUMN, hence the check above. It also demands a
        // non-null default for a NOT NULL column; existing rows then read as having an empty
        // speaker.
        auto added = connection.exec("ALTER TABLE utterances ADD COLUMN speaker TEXT NOT NULL DEFAULT ''");
        if (!added) return failed_step("history migrations", added.error());
    }
    return {};
}

}  // namespace lorva::history
