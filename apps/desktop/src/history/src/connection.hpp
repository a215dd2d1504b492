// A SQLite connection with a cache of prepared statements. Not locked: the
// owner (History) serialises every use behind its connection mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lorva/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lorva::history {

// One run of a cached statement: parameters are bound, rows stepped through,
// and the statement is reset for its next use when this goes away.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Parameters are 1-based, as in the SQL text (?1, ?2, …).
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, int64_t value);
    Statement& bind_optional(int index, std::optional<std::string_view> text);
    Statement& bind_optional(int index, std::optional<int64_t> value);

    // True while a row is available; an error carries SQLite's message.
    Result<bool> step();
    // Runs a statement that returns no rows of interest.
    Status run();

    bool is_null(int column) const;
    int64_t integer(int column) const;
    std::string text(int column) const;

private:
    void note_bind(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    int bind_rc_ = 0;
};

class Connection {
public:
    // Opens read-write, creating the file when missing; the error is SQLite's.
    static Result<std::unique_ptr<Connection>> open(const std::string& filename);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a batch of statements separated by semicolons.
    Status exec(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    int64_t changes() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace lorva::history
