/*
 * Opens the application's SQLite file, brings its schema up to date and publishes status and pool
 * in a cell shared between threads. initialize_database drives it: it clears the old pool, lets
 * open_and_migrate do the work, then stores either the pool or the error text. The file is first
 * probed read-only for migration versions this build does not know, and checked again through the
 * pool before migrating. Failures are wrapped layer by layer, and display() unwraps them to the
 * innermost text.
 */
#include "agent_persistence/database.hpp"

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <array>
#include <fstream>
#include <system_error>
#include <vector>

namespace talvaro::agent_persistence {

namespace {

using sqlite::Connection;
using sqlite::ConnectionPool;
using sqlite::SqliteError;
using sqlite::SqliteResult;

// Every version the file records, or nothing when it has no bookkeeping table.
SqliteResult<std::optional<std::vector<std::int64_t>>> recorded_versions(Connection& connection)
{
    // Asked first because selecting from a table that does not exist is an error in SQLite. It
    // also keeps a file without the table (no value) apart from one whose table is empty (an empty
    // list).
    auto exists =
        TRY(connection.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)"));
    exists.bind(1, kMigrationsTable);
    // SELECT EXISTS yields exactly one row, 0 or 1, so getting none is treated as an error.
    if (!TRY(exists.step()))
        return std::unexpected(SqliteError::row_not_found());
    if (exists.column_int64(0) == 0)
        return std::optional<std::vector<std::int64_t>>();

    // A table name cannot be a bound parameter, so the constant is joined into the text.
    auto rows = TRY(connection.prepare("SELECT version FROM " + std::string(kMigrationsTable)));
    std::vector<std::int64_t> versions;
    while (TRY(rows.step()))
        versions.push_back(rows.column_int64(0));
    return std::optional(std::move(versions));
}

// One unknown version is enough: with a migrator that knows 1 and 2, a file recording 1, 2 and 3
// gives true. A file without the table gives false and so passes as new.
bool records_unknown_version(const std::optional<std::vector<std::int64_t>>& versions, const Migrator& migrator)
{
    if (!versions)
        return false;
    for (const auto version : *versions) {
        if (!migrator.knows_version(version))
            return true;
    }
    return false;
}

// Escapes the path because SQLite would take a raw '?', '#' or '%' in it as URI syntax: "/a b?.db"
// becomes "file:/a%20b%3F.db".
std::string file_uri(const std::filesystem::path& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // Unsigned, since a byte above 0x7F could be negative as a plain char and index outside kHex.
    // 0xC3 gives 12 and 3, hence "%C3".
    for (const unsigned char c : path.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 0xF]);
        }
    }
    return uri;
}

// Bytes 18 and 19 of an SQLite header are the write and read format versions, and 2 in both means
// WAL. A file shorter than 20 bytes or unreadable counts as not WAL.
bool header_says_wal(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<char, 20> header{};
    if (!in.read(header.data(), header.size()))
        return false;
    return header[18] == 2 && header[19] == 2;
}

// Reads an existing file's recorded versions in a way that cannot change the file: read-only,
// and, for a WAL file whose log is gone, immutable, since even a read-only open would otherwise
// create the log and shared-memory files beside it.
SqliteResult<std::optional<std::vector<std::int64_t>>> probe_recorded_versions(const std::filesystem::path& path,
                                                                               const sqlite::PoolOptions& options)
{
    std::error_code ec;
    // An error from exists also lands here as "not there", leaving the pool's open to report it.
    if (!std::filesystem::exists(path, ec))
        return std::optional<std::vector<std::int64_t>>();
    std::string uri = file_uri(path) + "?mode=ro";
    auto wal_path = path;
    // += appends to the file name itself, where / would add a path component.
    wal_path += "-wal";
    // With a log present, immutable must stay off: SQLite would then ignore the log and miss
    // versions recorded only there.
    if (header_says_wal(path) && !std::filesystem::exists(wal_path, ec))
        uri += "&immutable=1";
    auto connection = TRY(Connection::open(uri, {.read_only = true, .create = false, .uri = true}));
    TRY(connection.set_busy_timeout(options.busy_timeout));
    return recorded_versions(connection);
}

DatabaseError migration_failure(DatabaseMigrationError error)
{
    return {DatabaseError::Kind::Migration, {}, std::nullopt, std::move(error)};
}

// Names the newest migration as the goal; it does not say how far the file has got.
DatabaseStatus migrating_status(const std::filesystem::path& path, const Migrator& migrator)
{
    return {path, migrator.latest_migration_name(), std::nullopt, false, DatabasePhase::Migration};
}

}  // namespace

std::filesystem::path database_path_in(const std::filesystem::path& data_directory)
{
    return data_directory / kDatabaseFileName;
}

domain::DatabaseStatus interface_status(const DatabaseStatus& status)
{
    return {status.initialized, status.phase};
}

// Yields an empty string when the error that belongs to the kind was not filled in.
std::string DatabaseMigrationError::display() const
{
    switch (kind) {
    case Kind::NewerDatabase: return "This database was created by a newer version of Talvaro.";
    case Kind::Query: return query ? query->display() : std::string();
    case Kind::Migrate: return migrate ? migrate->display() : std::string();
    }
    return {};
}

std::string DatabaseError::display() const
{
    switch (kind) {
    case Kind::CreateDirectory: return io_error;
    case Kind::Connect: return connect ? connect->display() : std::string();
    case Kind::Migration: return migration ? migration->display() : std::string();
    }
    return {};
}

// Replaces the whole status and leaves the pool alone.
void DatabaseStateCell::set_status(DatabaseStatus status)
{
    std::unique_lock lock(mutex_);
    state_.status = std::move(status);
}

// The guard holds the exclusive lock for as long as it lives. The mutex is not recursive, so
// calling set_status or a getter on the same thread meanwhile would deadlock.
DatabaseStateCell::WriteGuard DatabaseStateCell::write_state()
{
    return WriteGuard(mutex_, state_);
}

// Returns a copy, so the lock is released before the caller uses the pool. It is empty until a
// start-up succeeds and again while a new one runs.
std::optional<ConnectionPool> DatabaseStateCell::require_database() const
{
    std::shared_lock lock(mutex_);
    return state_.pool;
}

DatabaseStatus DatabaseStateCell::get_database_status() const
{
    std::shared_lock lock(mutex_);
    return state_.status;
}

std::string latest_migration_name()
{
    return application_migrator().latest_migration_name();
}

// Only reads, so it can run before migrate_database changes the schema. A failed read is reported
// as Query, apart from NewerDatabase.
core::Result<void, DatabaseMigrationError> reject_newer_database(const ConnectionPool& pool, const Migrator& migrator)
{
    auto query_failure = [](SqliteError error) {
        return std::unexpected(
            DatabaseMigrationError{DatabaseMigrationError::Kind::Query, std::move(error), std::nullopt});
    };
    auto connection = pool.acquire();
    if (!connection)
        return query_failure(std::move(connection).error());
    auto versions = recorded_versions(**connection);
    if (!versions)
        return query_failure(std::move(versions).error());
    if (records_unknown_version(*versions, migrator))
        return std::unexpected(DatabaseMigrationError::newer_database());
    return {};
}

core::Result<void, DatabaseMigrationError> migrate_database(const ConnectionPool& pool, const Migrator& migrator)
{
    auto migrate_failure = [](MigrateError error) {
        return std::unexpected(
            DatabaseMigrationError{DatabaseMigrationError::Kind::Migrate, std::nullopt, std::move(error)});
    };
    auto connection = pool.acquire();
    if (!connection)
        return migrate_failure({MigrateError::Kind::Database, 0, std::move(connection).error()});
    if (auto run = migrator.run(**connection); !run)
        return migrate_failure(std::move(run).error());
    return {};
}

core::Result<ConnectionPool, DatabaseError>
open_and_migrate(DatabaseStateCell& state, const std::filesystem::path& path, const DatabaseOpenOptions& options)
{
    // The pointer is dereferenced unchecked, so options must carry a migrator; the default does.
    const Migrator& migrator = *options.migrator;
    // A bare file name has no parent, and create_directories would be handed an empty path.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return std::unexpected(DatabaseError{DatabaseError::Kind::CreateDirectory, core::os_error_text(ec.value()),
                                                 std::nullopt, std::nullopt});
        }
    }

    // A file from a newer build is refused before anything opens it for writing: switching the
    // journal mode alone would rewrite its header. A probe that cannot read the file decides
    // nothing; opening the pool below reports the file's fault.
    if (auto probed = probe_recorded_versions(path, options.pool);
        probed && records_unknown_version(*probed, migrator)) {
        // Set although nothing was opened, so that the refusal shows up under the Migration phase
        // like other migration failures.
        state.set_status(migrating_status(path, migrator));
        return std::unexpected(migration_failure(DatabaseMigrationError::newer_database()));
    }

    auto pool = ConnectionPool::open(path, options.pool);
    if (!pool)
        return std::unexpected(DatabaseError{DatabaseError::Kind::Connect, {}, std::move(pool).error(), std::nullopt});

    // Set only once the pool is open, so a failed open leaves the phase at Opening.
    state.set_status(migrating_status(path, migrator));
    // Needed despite the probe, which may have failed to read the file and so decided nothing. It
    // must come before the migration writes.
    auto checked = reject_newer_database(*pool, migrator);
    if (checked)
        checked = migrate_database(*pool, migrator);
    if (!checked) {
        // The caller gets just the error and the state never held this pool, so it is closed here.
        pool->close();
        return std::unexpected(migration_failure(std::move(checked).error()));
    }
    return std::move(*pool);
}

core::Result<ConnectionPool, DatabaseError>
initialize_database(DatabaseStateCell& state, const std::filesystem::path& path, const DatabaseOpenOptions& options)
{
    // The temporary guard lets go at the end of this statement; otherwise set_status on the next
    // line would deadlock.
    state.write_state()->pool.reset();
    state.set_status({path, std::nullopt, std::nullopt, false, DatabasePhase::Opening});

    auto pool = open_and_migrate(state, path, options);
    if (!pool) {
        // Read back rather than built anew, to keep the phase and migration name open_and_migrate
        // last set, which show where the start-up stopped.
        auto status = state.get_database_status();
        status.error_message = pool.error().display();
        state.set_status(std::move(status));
        return pool;
    }

    {
        // One guard covers both writes, so no reader sees an initialized status without its pool.
        auto guard = state.write_state();
        guard->pool = *pool;
        guard->status = {path, std::nullopt, std::nullopt, true, std::nullopt};
    }
    return pool;
}

}  // namespace talvaro::agent_persistence
