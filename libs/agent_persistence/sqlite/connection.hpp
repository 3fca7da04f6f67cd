#pragma once

#include "agent_persistence/sqlite/sqlite_error.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace talvaro::agent_persistence::sqlite {

// One prepared statement. Values are bound by position (1-based), always through SQLite's
// binding calls: no outside text is ever spliced into the statement's text.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, bool value);
    Statement& bind(int index, std::nullopt_t);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind_blob(int index, std::span<const unsigned char> bytes);

    // Advances to the next row: true while a row is available, false once the statement is done.
    SqliteResult<bool> step();
    // Runs the statement to its end, ignoring any rows.
    SqliteResult<void> run();

    bool column_is_null(int index) const;
    std::int64_t column_int64(int index) const;
    std::string column_text(int index) const;
    std::optional<std::string> column_optional_text(int index) const;
    std::vector<unsigned char> column_blob(int index) const;

private:
    void remember(int rc);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::optional<SqliteError> bind_error_;
};

// One SQLite connection, closed on destruction. Move-only; used by one thread at a time.
class Connection {
public:
    struct OpenOptions {
        bool read_only = false;
        bool create = true;
        bool uri = false;  // the name is a "file:" URI (for read-only probing parameters)
    };

    static SqliteResult<Connection> open(const std::string& name, OpenOptions options);

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const noexcept { return db_; }

    SqliteResult<void> set_busy_timeout(std::chrono::milliseconds timeout);
    SqliteResult<Statement> prepare(std::string_view sql);
    // Runs every statement of a fixed text in turn (no parameters). Only for texts written in
    // this program, such as migrations and pragmas.
    SqliteResult<void> execute_script(std::string_view sql);
    bool in_transaction() const;

private:
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    sqlite3* db_ = nullptr;
};

}  // namespace talvaro::agent_persistence::sqlite
