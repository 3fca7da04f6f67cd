#pragma once

#include "agent_persistence/migrations.hpp"
#include "agent_persistence/sqlite/connection_pool.hpp"
#include "core/result.hpp"
#include "domain/contracts/database_status.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace talvaro::agent_persistence {

using domain::DatabasePhase;

inline constexpr std::string_view kDatabaseFileName = "talvaro.sqlite";

// The application data directory's database file.
std::filesystem::path database_path_in(const std::filesystem::path& data_directory);

struct DatabaseStatus {
    std::filesystem::path database_path;
    std::optional<std::string> migration_name;
    std::optional<std::string> error_message;
    bool initialized = false;
    std::optional<DatabasePhase> phase;

    bool operator==(const DatabaseStatus&) const = default;
};

// What the interface is told: whether the database is ready and the step in progress.
domain::DatabaseStatus interface_status(const DatabaseStatus& status);

struct DatabaseState {
    DatabaseStatus status;
    std::optional<sqlite::ConnectionPool> pool;
};

struct DatabaseMigrationError {
    enum class Kind { NewerDatabase, Query, Migrate };
    Kind kind = Kind::NewerDatabase;
    std::optional<sqlite::SqliteError> query;
    std::optional<MigrateError> migrate;

    static DatabaseMigrationError newer_database() { return {}; }

    std::string display() const;
};

struct DatabaseError {
    enum class Kind { CreateDirectory, Connect, Migration };
    Kind kind = Kind::Connect;
    std::string io_error;  // CreateDirectory: the operating system's text
    std::optional<sqlite::SqliteError> connect;
    std::optional<DatabaseMigrationError> migration;

    std::string display() const;
};

// The process's database status and pool behind one reader-writer lock: one per process, owned
// by the application context and handed to whoever reads or writes it. Holders never keep the
// lock across a database call.
class DatabaseStateCell {
public:
    class WriteGuard {
    public:
        DatabaseState& operator*() noexcept { return state_; }
        DatabaseState* operator->() noexcept { return &state_; }

    private:
        friend class DatabaseStateCell;
        WriteGuard(std::shared_mutex& mutex, DatabaseState& state) : lock_(mutex), state_(state) {}
        std::unique_lock<std::shared_mutex> lock_;
        DatabaseState& state_;
    };

    void set_status(DatabaseStatus status);
    WriteGuard write_state();
    std::optional<sqlite::ConnectionPool> require_database() const;
    DatabaseStatus get_database_status() const;

private:
    mutable std::shared_mutex mutex_;
    DatabaseState state_;
};

// Everything a start-up may vary; the defaults are this build's.
struct DatabaseOpenOptions {
    const Migrator* migrator = &application_migrator();
    sqlite::PoolOptions pool;
};

std::string latest_migration_name();

// The start-up sequence: records each step in the state's status, keeps the pool there on
// success and the error's text on failure.
core::Result<sqlite::ConnectionPool, DatabaseError> initialize_database(DatabaseStateCell& state,
                                                                        const std::filesystem::path& path,
                                                                        const DatabaseOpenOptions& options = {});

// Creates the directory, opens the pool, refuses a file from a newer build and migrates.
core::Result<sqlite::ConnectionPool, DatabaseError>
open_and_migrate(DatabaseStateCell& state, const std::filesystem::path& path, const DatabaseOpenOptions& options = {});

// Fails with NewerDatabase when the file records a migration version the migrator does not know.
core::Result<void, DatabaseMigrationError> reject_newer_database(const sqlite::ConnectionPool& pool,
                                                                 const Migrator& migrator = application_migrator());
core::Result<void, DatabaseMigrationError> migrate_database(const sqlite::ConnectionPool& pool,
                                                            const Migrator& migrator = application_migrator());

}  // namespace talvaro::agent_persistence
