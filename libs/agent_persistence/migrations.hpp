#pragma once

#include "agent_persistence/sqlite/connection.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_persistence {

using Checksum = std::array<unsigned char, 48>;

// SHA-384 of a migration's text, as recorded in the bookkeeping table.
Checksum migration_checksum(std::string_view text);

struct Migration {
    std::int64_t version = 0;
    std::string description;
    std::string sql;
};

// The table recording applied migrations. Its name is part of the file format: files already in
// use carry it.
inline constexpr std::string_view kMigrationsTable = "_sqlx_migrations";

struct MigrateError {
    enum class Kind {
        Database,  // a bookkeeping statement failed
        Execute,  // a statement of the migration's text failed
        VersionMismatch,  // a recorded checksum differs from the migration's text
        VersionMissing,  // a recorded version is not one of ours
        Dirty,  // a recorded migration did not finish
    };
    Kind kind = Kind::Database;
    std::int64_t version = 0;
    sqlite::SqliteError cause;

    std::string display() const;
};

// An ordered set of forward migrations, each applied in its own transaction.
class Migrator {
public:
    explicit Migrator(std::vector<Migration> migrations);

    const std::vector<Migration>& migrations() const noexcept { return migrations_; }
    // "<version>_<description with underscores for spaces>" of the newest migration.
    std::string latest_migration_name() const;
    bool knows_version(std::int64_t version) const;

    // Brings the database on this connection up to the newest migration.
    core::Result<void, MigrateError> run(sqlite::Connection& connection) const;

private:
    core::Result<void, MigrateError> apply(sqlite::Connection& connection, const Migration& migration) const;

    std::vector<Migration> migrations_;
};

// This build's migrations: versions 1, 2 and 3.
const Migrator& application_migrator();

}  // namespace talvaro::agent_persistence
