/*
 * Wraps one SQLite handle and keeps each prepared statement for reuse, keyed by its SQL text. A
 * caller prepares a statement, binds its values, then steps or runs it. Bind failures are held
 * back and reported by the first step, so bind calls can be chained. Destroying the Statement
 * readies the cached handle for its next use, while the Connection owns that handle until it
 * closes.
 */
#include "connection.hpp"

#include <sqlite3.h>

namespace lorva::history {

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), bind_rc_(other.bind_rc_) {
    // Without this, the moved-from object's destructor would reset the statement while the new
    // owner is still using it.
    other.stmt_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_) return;
    // The reset ends the run, so an unfinished read no longer holds its lock. Its return value
    // only repeats an error that step has already reported.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::note_bind(int rc) {
    // The first failure is kept, as later ones would hide the cause.
    if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

Statement& Statement::bind(int index, std::string_view text) {
    // A null pointer would bind SQL NULL; an empty text must stay ''.
    const char* data = text.data() ? text.data() : "";
    // SQLite copies the text here, so the caller's buffer need not outlive this call.
    note_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind_optional(int index, std::optional<std::string_view> text) {
    if (text) return bind(index, *text);
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind_optional(int index, std::optional<int64_t> value) {
    if (value) return bind(index, *value);
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

Result<bool> Statement::step() {
    if (bind_rc_ != SQLITE_OK) return fail(sqlite3_errstr(bind_rc_));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return fail(row.error());
        if (!*row) return {};
    }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column reads as an empty string; is_null tells the two apart.
    if (!data) return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& filename) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(filename.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It holds the message, so the
        // text is copied before the handle is closed.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return fail(std::move(message));
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

Status Connection::exec(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(std::move(text));
}

// Equal SQL text yields the same underlying statement, so two live Statements must not share it:
// either one's end would reset the other.
Result<Statement> Connection::prepare(std::string_view sql) {
    auto it = cache_.find(std::string(sql));
    if (it == cache_.end()) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
        if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
        it = cache_.emplace(std::string(sql), stmt).first;
    }
    return Statement(db_, it->second);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

}  // namespace lorva::history
