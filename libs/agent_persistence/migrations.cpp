/*
 * Creates and upgrades the database schema by running numbered SQL texts and recording each one,
 * with its checksum, in a bookkeeping table. Migrator::run refuses a database with an unfinished
 * or unknown recorded version, then goes through the migrations in ascending order, comparing the
 * checksum of those already recorded and applying the others. Each application commits the schema
 * change and its bookkeeping row together, so a version is recorded exactly when its text took
 * effect. Failures of the SQLite wrapper are turned into MigrateError on the way out, and the
 * first one ends the run.
 */
#include "agent_persistence/migrations.hpp"

#include "core/result.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

namespace talvaro::agent_persistence {

namespace {

using sqlite::SqliteError;

// The texts are part of the file format: their checksums are recorded in every database, so
// not one byte of them may change.
constexpr std::string_view kMigration1 =
    "CREATE TABLE agent_installations (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    agent_product TEXT NOT NULL UNIQUE,\n"
    "    version TEXT,\n"
    "    installed_path TEXT,\n"
    "    state TEXT NOT NULL,\n"
    "    last_error TEXT,\n"
    "    updated_at TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE agent_meeting_members (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    agent_installation_id INTEGER NOT NULL REFERENCES agent_installations (id),\n"
    "    name TEXT NOT NULL,\n"
    "    UNIQUE (agent_installation_id, name)\n"
    ");\n"
    "\n"
    "CREATE TABLE agent_auth_methods (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    agent_meeting_member_id INTEGER NOT NULL UNIQUE REFERENCES agent_meeting_members (id) ON DELETE CASCADE,\n"
    "    auth_method TEXT NOT NULL CHECK (auth_method IN ('subscription', 'api-key')),\n"
    "    updated_at TEXT NOT NULL\n"
    ");\n";

// The list position is itself the primary key here, so a skill has no identity apart from its
// place in the list.
constexpr std::string_view kMigration2 = "CREATE TABLE common_skills (\n"
                                         "    position INTEGER PRIMARY KEY CHECK (position >= 0),\n"
                                         "    name TEXT NOT NULL UNIQUE,\n"
                                         "    description TEXT NOT NULL,\n"
                                         "    filename TEXT NOT NULL,\n"
                                         "    content TEXT NOT NULL\n"
                                         ");\n";

// Gives each skill an id that does not depend on its place. The table is rebuilt under a temporary
// name, because SQLite cannot change a primary key in place. Rows are copied in position order
// into an empty table, so positions 0, 1 and 5 get ids 1, 2 and 3 and keep 0, 1 and 5 as
// list_position. That column is no longer unique, and its index does not make it so.
constexpr std::string_view kMigration3 =
    "CREATE TABLE common_skills_with_identity (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    list_position INTEGER NOT NULL CHECK (list_position >= 0),\n"
    "    name TEXT NOT NULL UNIQUE,\n"
    "    description TEXT NOT NULL,\n"
    "    filename TEXT NOT NULL,\n"
    "    content TEXT NOT NULL\n"
    ");\n"
    "\n"
    "INSERT INTO common_skills_with_identity (list_position, name, description, filename, content)\n"
    "SELECT position, name, description, filename, content\n"
    "FROM common_skills\n"
    "ORDER BY position;\n"
    "\n"
    "DROP TABLE common_skills;\n"
    "ALTER TABLE common_skills_with_identity RENAME TO common_skills;\n"
    "\n"
    "CREATE INDEX common_skills_list_position_idx ON common_skills (list_position);\n";

// A bookkeeping statement: `head`, the bookkeeping table's name, `tail`.
std::string migrations_table_sql(std::string_view head, std::string_view tail)
{
    // No spaces are added around the name: "UPDATE " and " SET execution_time = ?1" must bring
    // their own to give "UPDATE _sqlx_migrations SET execution_time = ?1".
    std::string sql;
    sql.reserve(head.size() + kMigrationsTable.size() + tail.size());
    sql.append(head).append(kMigrationsTable).append(tail);
    return sql;
}

// IF NOT EXISTS lets run issue this on every call, whether or not the table is there.
std::string create_migrations_table_sql()
{
    return migrations_table_sql("CREATE TABLE IF NOT EXISTS ",
                                " (\n"
                                "    version BIGINT PRIMARY KEY,\n"
                                "    description TEXT NOT NULL,\n"
                                "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                "    success BOOLEAN NOT NULL,\n"
                                "    checksum BLOB NOT NULL,\n"
                                "    execution_time BIGINT NOT NULL\n"
                                ");");
}

// Version 0 stands for no particular migration; display leaves the version out for this kind.
MigrateError database_error(SqliteError error)
{
    return {MigrateError::Kind::Database, 0, std::move(error)};
}

// Runs a bookkeeping step, turning its failure into the migration run's error.
template <class T>
core::Result<T, MigrateError> bookkeeping(sqlite::SqliteResult<T> result)
{
    if (!result)
        return std::unexpected(database_error(std::move(result).error()));
    // A void result holds no value to move out, so the two cases need separate branches chosen at
    // compile time.
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

}  // namespace

Checksum migration_checksum(std::string_view text)
{
    Checksum digest{};
    unsigned int size = 0;
    // SHA-384 yields 48 bytes, exactly the size of Checksum. The hash covers the raw text, so even
    // a changed space or line break in a migration gives another checksum.
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha384(), nullptr);
    return digest;
}

std::string MigrateError::display() const
{
    const auto v = std::to_string(version);
    // Only Database and Execute carry a cause from SQLite; the other kinds are found by comparing
    // records and are described by the version alone.
    switch (kind) {
    case Kind::Database: return cause.display();
    case Kind::Execute: return "while executing migration " + v + ": " + cause.display();
    case Kind::VersionMismatch: return "migration " + v + " was previously applied but has been modified";
    case Kind::VersionMissing:
        return "migration " + v + " was previously applied but is missing in the resolved migrations";
    case Kind::Dirty:
        return "migration " + v + " is partially applied; fix and remove row from `" + std::string(kMigrationsTable) +
            "` table";
    }
    return cause.display();
}

Migrator::Migrator(std::vector<Migration> migrations) : migrations_(std::move(migrations))
{
    // run relies on this order to apply lower versions first, and latest_migration_name relies on
    // it to find the newest at the back.
    std::ranges::sort(migrations_, {}, &Migration::version);
}

// Version 3 with the description "common skills identity" gives "3_common_skills_identity"; an
// empty set gives an empty string.
std::string Migrator::latest_migration_name() const
{
    if (migrations_.empty())
        return {};
    const auto& latest = migrations_.back();
    auto description = latest.description;
    std::ranges::replace(description, ' ', '_');
    return std::to_string(latest.version) + "_" + description;
}

bool Migrator::knows_version(std::int64_t version) const
{
    return std::ranges::any_of(migrations_, [&](const Migration& m) { return m.version == version; });
}

// Safe to repeat on an up-to-date database: it then only reads the records and compares checksums.
core::Result<void, MigrateError> Migrator::run(sqlite::Connection& connection) const
{
    TRY(bookkeeping(connection.execute_script(create_migrations_table_sql())));

    {
        // The statement lives in its own block so that it is finalized before any migration
        // changes the schema.
        auto dirty = TRY(bookkeeping(connection.prepare(
            migrations_table_sql("SELECT version FROM ", " WHERE success = false ORDER BY version LIMIT 1"))));
        if (TRY(bookkeeping(dirty.step())))
            return std::unexpected(MigrateError{MigrateError::Kind::Dirty, dirty.column_int64(0), {}});
    }

    // The checksum is kept as a vector because the stored blob may have any length; one that is
    // not 48 bytes long simply compares unequal below.
    struct Applied {
        std::int64_t version;
        std::vector<unsigned char> checksum;
    };
    // The records are read completely before anything is applied, so rows inserted by apply do not
    // disturb the reading.
    std::vector<Applied> applied;
    {
        auto rows = TRY(bookkeeping(
            connection.prepare(migrations_table_sql("SELECT version, checksum FROM ", " ORDER BY version"))));
        while (TRY(bookkeeping(rows.step())))
            applied.push_back({rows.column_int64(0), rows.column_blob(1)});
    }

    // This check comes before the first apply: with versions 1 to 4 recorded and 1 to 3 known, the
    // run stops with VersionMissing for 4 and no migration is executed.
    for (const auto& row : applied) {
        if (!knows_version(row.version))
            return std::unexpected(MigrateError{MigrateError::Kind::VersionMissing, row.version, {}});
    }

    // With 1 and 2 recorded, their checksums are compared and only 3 is applied. An error ends the
    // loop, but migrations applied earlier in it stay committed, since each has its own
    // transaction.
    for (const auto& migration : migrations_) {
        const auto recorded = std::ranges::find(applied, migration.version, &Applied::version);
        if (recorded == applied.end()) {
            TRY(apply(connection, migration));
            continue;
        }
        const auto checksum = migration_checksum(migration.sql);
        if (!std::ranges::equal(recorded->checksum, checksum))
            return std::unexpected(MigrateError{MigrateError::Kind::VersionMismatch, migration.version, {}});
    }
    return {};
}

// Runs the text, inserts its record and commits, then fills in the time taken. Anything that fails
// up to and including the commit is rolled back, so the next run tries the version again.
core::Result<void, MigrateError> Migrator::apply(sqlite::Connection& connection, const Migration& migration) const
{
    const auto started = std::chrono::steady_clock::now();
    // SQLite does not nest transactions, so a migration's text must not contain BEGIN or COMMIT of
    // its own.
    TRY(bookkeeping(connection.execute_script("BEGIN;")));
    auto rollback_unless_committed = [&](MigrateError error) {
        // The migration's own error is the one to report; a failed rollback leaves the
        // transaction to end with the connection, and the version stays unrecorded either way.
        core::discard(connection.execute_script("ROLLBACK;"));
        return std::unexpected(std::move(error));
    };

    if (auto executed = connection.execute_script(migration.sql); !executed)
        return rollback_unless_committed({MigrateError::Kind::Execute, migration.version, std::move(executed).error()});

    const auto checksum = migration_checksum(migration.sql);
    // TRY returns from this lambda and not from apply, so a failed prepare, insert or commit
    // arrives in `recorded` and passes through the rollback below. The execution time of -1 holds
    // the place until the real one is known.
    auto recorded = [&]() -> sqlite::SqliteResult<void> {
        auto insert =
            TRY(connection.prepare(migrations_table_sql("INSERT INTO ",
                                                        " ( version, description, success, checksum, execution_time )\n"
                                                        "VALUES ( ?1, ?2, TRUE, ?3, -1 )")));
        insert.bind(1, migration.version).bind(2, migration.description).bind_blob(3, checksum);
        TRY(insert.run());
        return connection.execute_script("COMMIT;");
    }();
    if (!recorded)
        return rollback_unless_committed(database_error(std::move(recorded).error()));

    // Taken after the commit so that its cost is included, which is why the time cannot be part of
    // the insert.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    // This runs outside the transaction. If it fails, the caller gets an error but the migration
    // stays applied and recorded with -1; run never reads that column.
    auto update = TRY(bookkeeping(
        connection.prepare(migrations_table_sql("UPDATE ", " SET execution_time = ?1 WHERE version = ?2"))));
    update.bind(1, static_cast<std::int64_t>(elapsed)).bind(2, migration.version);
    TRY(bookkeeping(update.run()));
    return {};
}

const Migrator& application_migrator()
{
    // Built on the first call and shared afterwards; C++ makes this initialization thread-safe. A
    // schema change belongs in a new entry with a higher version, because editing an existing text
    // would fail the checksum comparison on databases that have it.
    static const Migrator migrator({
        {1, "agent installation", std::string(kMigration1)},
        {2, "common skills", std::string(kMigration2)},
        {3, "common skills identity", std::string(kMigration3)},
    });
    return migrator;
}

}  // namespace talvaro::agent_persistence
