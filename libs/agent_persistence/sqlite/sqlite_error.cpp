#include "agent_persistence/sqlite/sqlite_error.hpp"

#include <sqlite3.h>

namespace talvaro::agent_persistence::sqlite {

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
    return {SqliteErrorKind::Database, code, text != nullptr ? text : ""};
}

SqliteError SqliteError::from_code(int code)
{
    return {SqliteErrorKind::Database, code, sqlite3_errstr(code)};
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
