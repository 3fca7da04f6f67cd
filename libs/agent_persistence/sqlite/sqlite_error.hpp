#pragma once

#include "core/result.hpp"

#include <string>

struct sqlite3;

namespace talvaro::agent_persistence::sqlite {

enum class SqliteErrorKind {
    Database,  // SQLite itself refused: `code` holds its extended result code
    RowNotFound,  // a query that must give a row gave none
    PoolTimedOut,  // no connection became free within the pool's wait
    PoolClosed,  // the pool was closed before or while waiting
    Decode,  // a stored value could not be read as its type
};

struct SqliteError {
    SqliteErrorKind kind = SqliteErrorKind::Database;
    int code = 0;
    std::string message;

    // Texts reach the status and the callers as they are written here.
    std::string display() const;

    static SqliteError from_connection(sqlite3* db, int code);
    static SqliteError from_code(int code);
    static SqliteError row_not_found();
    static SqliteError pool_timed_out();
    static SqliteError pool_closed();
    static SqliteError decode(std::string message);
};

template <class T>
using SqliteResult = core::Result<T, SqliteError>;

}  // namespace talvaro::agent_persistence::sqlite
