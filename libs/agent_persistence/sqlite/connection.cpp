/*
 * Wraps SQLite's C handles in move-only owners that turn result codes into SqliteResult errors. A
 * Connection opens the database and prepares Statements; values are bound, step or run executes,
 * and the column readers copy data out of the current row. A failed bind is stored in the
 * Statement and reported by the next step, which lets binds be chained. execute_script uses the
 * same Statement path for texts with several statements.
 */
#include "agent_persistence/sqlite/connection.hpp"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace talvaro::agent_persistence::sqlite {

// The source is left with null handles, so its destructor finalizes nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this test, self-assignment would finalize the statement it is about to keep.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_error_ = std::move(other.bind_error_);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

// Binds return the statement for chaining and so cannot return an error. The first failure is
// kept, since it is the one that explains the rest.
void Statement::remember(int rc)
{
    if (rc != SQLITE_OK && !bind_error_)
        bind_error_ = SqliteError::from_connection(db_, rc);
}

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer need
    // not outlive it.
    remember(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    remember(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, bool value)
{
    remember(sqlite3_bind_int(stmt_, index, value ? 1 : 0));
    return *this;
}

Statement& Statement::bind(int index, std::nullopt_t)
{
    remember(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bind(index, std::nullopt);
}

Statement& Statement::bind_blob(int index, std::span<const unsigned char> bytes)
{
    remember(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

SqliteResult<bool> Statement::step()
{
    // The stored error is never cleared, so after a failed bind the statement does not execute,
    // however often it is stepped.
    if (bind_error_)
        return std::unexpected(*bind_error_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(SqliteError::from_connection(db_, rc));
}

SqliteResult<void> Statement::run()
{
    while (true) {
        auto row = step();
        if (!row)
            return std::unexpected(std::move(row).error());
        if (!*row)
            return {};
    }
}

bool Statement::column_is_null(int index) const
{
    // Must be asked before the value is read as another type, because SQLite leaves the reported
    // type undefined after a conversion.
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int index) const
{
    return sqlite3_column_int64(stmt_, index);
}

std::string Statement::column_text(int index) const
{
    // The text is fetched before its size because fetching may convert the value, and the size
    // must be that of the converted form. SQLite owns the buffer only until the next step or
    // conversion, hence the copy; NULL becomes an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::string> Statement::column_optional_text(int index) const
{
    if (column_is_null(index))
        return std::nullopt;
    return column_text(index);
}

std::vector<unsigned char> Statement::column_blob(int index) const
{
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come out
    // as an empty vector.
    if (bytes == nullptr)
        return {};
    return {bytes, bytes + size};
}

SqliteResult<Connection> Connection::open(const std::string& name, OpenOptions options)
{
    // NOMUTEX drops SQLite's own lock on the connection, so callers must keep it to one thread at
    // a time.
    int flags = (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
        SQLITE_OPEN_EXRESCODE;
    // SQLite accepts the create flag only together with read-write, so read_only overrides create,
    // which is true by default.
    if (options.create && !options.read_only)
        flags |= SQLITE_OPEN_CREATE;
    if (options.uri)
        flags |= SQLITE_OPEN_URI;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails. Taking ownership before the
    // check closes it on both paths, after the error has been read from it.
    Connection connection(db);
    if (rc != SQLITE_OK)
        return std::unexpected(SqliteError::from_connection(db, rc));
    sqlite3_extended_result_codes(db, 1);
    return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection()
{
    // Does nothing for a null handle. With statements still unfinalized, close_v2 defers the real
    // closing until the last of them is gone.
    sqlite3_close_v2(db_);
}

SqliteResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout)
{
    // SQLite takes an int, so a longer time-out is capped at INT_MAX milliseconds, about 24 days.
    const auto ms = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
    const int rc = sqlite3_busy_timeout(db_, ms);
    if (rc != SQLITE_OK)
        return std::unexpected(SqliteError::from_connection(db_, rc));
    return {};
}

// Compiles only the first statement of the text; execute_script handles several.
SqliteResult<Statement> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(SqliteError::from_connection(db_, rc));
    }
    return Statement(db_, stmt);
}

// Each statement is compiled only after the one before it has run, since a later one may need a
// table the earlier one creates. The first failure stops the script, and earlier statements keep
// their effect unless the caller opened a transaction around it.
SqliteResult<void> Connection::execute_script(std::string_view sql)
{
    const char* cursor = sql.data();
    const char* const end = sql.data() + sql.size();
    while (cursor < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            return std::unexpected(SqliteError::from_connection(db_, rc));
        }
        // The tail points just past the statement compiled, which is where the next round starts.
        cursor = tail;
        if (raw == nullptr)  // only white space or a comment was left
            continue;
        Statement statement(db_, raw);
        if (auto done = statement.run(); !done)
            return done;
    }
    return {};
}

bool Connection::in_transaction() const
{
    // SQLite switches autocommit off at BEGIN and on again at COMMIT or ROLLBACK, including a
    // rollback it makes itself after some errors.
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

}  // namespace talvaro::agent_persistence::sqlite
