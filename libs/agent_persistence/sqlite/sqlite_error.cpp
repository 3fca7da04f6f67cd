#include "agent_persistence/sqlite/sqlite_error.hpp"

#include <sqlite3.h>

#include <cerrno>

namespace talvaro::agent_persistence::sqlite {
namespace {

// SQLite words a full disk as "database or disk is full" only sometimes; a failed write's
// ENOSPC surfaces as an I/O error. The system error is looked at only for an I/O failure, as it
// stays from the last failed call and would name a full disk for any later error.
bool is_disk_full(sqlite3* db, int code)
{
    const int primary = code & 0xff;
    if (primary == SQLITE_FULL)
        return true;
    return db != nullptr && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) &&
        sqlite3_system_errno(db) == ENOSPC;
}

}  // namespace

std::string SqliteError::display() const
{
    switch (kind) {
    case SqliteErrorKind::Database:
        return "error returned from database: (code: " + std::to_string(code) + ") " + message;
    case SqliteErrorKind::RowNotFound: return "no rows returned by a query that expected to return at least one row";
    case SqliteErrorKind::PoolTimedOut: return "pool timed out while waiting for an open connection";
    case SqliteErrorKind::PoolClosed: return "attempted to acquire a connection on a closed pool";
    case SqliteErrorKind::Decode: return message;
    }
    return message;
}

SqliteError SqliteError::from_connection(sqlite3* db, int code)
{
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    std::string message = text != nullptr ? text : "";
    if (is_disk_full(db, code))
        message = "the disk is full: " + message;
    return {SqliteErrorKind::Database, code, std::move(message)};
}

SqliteError SqliteError::from_code(int code)
{
    std::string message = sqlite3_errstr(code);
    if (is_disk_full(nullptr, code))
        message = "the disk is full: " + message;
    return {SqliteErrorKind::Database, code, std::move(message)};
}

SqliteError SqliteError::row_not_found()
{
    return {SqliteErrorKind::RowNotFound, 0, {}};
}

SqliteError SqliteError::pool_timed_out()
{
    return {SqliteErrorKind::PoolTimedOut, 0, {}};
}

SqliteError SqliteError::pool_closed()
{
    return {SqliteErrorKind::PoolClosed, 0, {}};
}

SqliteError SqliteError::decode(std::string message)
{
    return {SqliteErrorKind::Decode, 0, std::move(message)};
}

}  // namespace talvaro::agent_persistence::sqlite
