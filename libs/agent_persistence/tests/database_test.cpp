/*
 * Drives database start-up end to end on files in a temporary directory and checks the pool, the
 * published status and the bytes left on disk. A test first prepares a file, through an earlier
 * start-up or a plain connection, then calls initialize_database with the fixture's state cell and
 * compares what the cell reports. Preparing connections must be closed before start-up unless the
 * test wants a lock or an unmerged log. Tests that watch a phase hold a lock on one connection
 * while start-up waits on a second thread.
 */
#include "agent_persistence/database.hpp"
#include "agent_persistence/tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace talvaro::agent_persistence {
namespace {

using namespace std::chrono_literals;
using sqlite::Connection;
using testing::eventually;
using testing::read_file;
using testing::side_file;

constexpr std::string_view kNewerText = "This database was created by a newer version of Talvaro.";

class DatabaseTest : public testing::TempDirTest {
protected:
    // Neither folder exists at first, so a start-up has to create two levels before it can open
    // the file.
    std::filesystem::path db() const { return dir() / "data" / "nested" / "talvaro.sqlite"; }

    // A connection beside the application's, for preparing and inspecting files.
    Connection raw(const std::filesystem::path& path)
    {
        auto connection = Connection::open(path.string(), {});
        EXPECT_TRUE(connection.has_value());
        // Lets the connection wait for a lock instead of failing at once as busy.
        EXPECT_TRUE(connection->set_busy_timeout(20s));
        return std::move(*connection);
    }

    // A file fully migrated by the application, all connections closed afterwards.
    void migrated_file()
    {
        // A cell of its own, so that state_ still looks as it does before any start-up.
        DatabaseStateCell other;
        auto pool = initialize_database(other, db());
        ASSERT_TRUE(pool.has_value()) << pool.error().display();
        // When the last connection to a WAL database closes, SQLite merges the log into the file
        // and removes the -wal and -shm files. Tests that compare bytes or look for side files
        // depend on that.
        pool->close();
        other.write_state()->pool.reset();
    }

    // A connection to the database file, its folder made, for holding a lock while a start-up waits.
    Connection locking_connection()
    {
        std::filesystem::create_directories(db().parent_path());
        return raw(db());
    }

    // The start-up on a thread of its own, waiting up to 20 s for a lock the test holds;
    // `started_up_` has its answer once the thread is joined.
    std::jthread start_up_behind_lock()
    {
        return std::jthread(
            [this] { started_up_ = initialize_database(state_, db(), {.pool = {.busy_timeout = 20s}}); });
    }

    std::int64_t count(Connection& connection, std::string_view sql)
    {
        auto statement = connection.prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.column_int64(0);
    }

    DatabaseStateCell state_;
    // Starts as an error, so a start-up that never stored its answer cannot pass for a success.
    // The other thread writes it without a lock; read it after the join.
    core::Result<sqlite::ConnectionPool, DatabaseError> started_up_ = std::unexpected(DatabaseError{});
};

TEST(DatabaseFile, LiesInTheDataDirectory)
{
    EXPECT_EQ(database_path_in("/data/dir"), std::filesystem::path("/data/dir/talvaro.sqlite"));
    // The name is the version number joined to the description, and it is the text a status shows
    // during migration.
    EXPECT_EQ(latest_migration_name(), "3_common_skills_identity");
}

TEST_F(DatabaseTest, BeforeStartUpNothingIsReady)
{
    const auto status = state_.get_database_status();
    EXPECT_EQ(status, DatabaseStatus{});
    EXPECT_FALSE(status.phase.has_value());
    EXPECT_FALSE(state_.require_database().has_value());
}

TEST_F(DatabaseTest, AnEmptyDataDirectoryGetsAMigratedFile)
{
    auto pool = initialize_database(state_, db());
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    EXPECT_TRUE(std::filesystem::exists(db()));

    // The fields are path, migration name, error text, the initialized flag and phase. After
    // success the path and the flag remain and the rest is empty.
    EXPECT_EQ(state_.get_database_status(), (DatabaseStatus{db(), std::nullopt, std::nullopt, true, std::nullopt}));
    auto first = state_.require_database();
    auto second = state_.require_database();
    ASSERT_TRUE(first && second);
    // Callers get the pool that start-up opened, not a further one on the same file.
    EXPECT_TRUE(first->same_pool(*pool));
    EXPECT_TRUE(second->same_pool(*pool));

    auto connection = pool->acquire().value();
    EXPECT_EQ(count(*connection, "SELECT count(*) FROM _sqlx_migrations WHERE success = TRUE AND execution_time >= 0"),
              3);
}

TEST_F(DatabaseTest, AFileAtTheLatestVersionRunsNoMigration)
{
    migrated_file();
    // The recorded run times serve as a fingerprint: a migration run again would record a newly
    // measured time, and an added one would lengthen the list.
    std::vector<std::int64_t> before;
    {
        auto connection = raw(db());
        auto rows = connection.prepare("SELECT execution_time FROM _sqlx_migrations ORDER BY version").value();
        while (rows.step().value())
            before.push_back(rows.column_int64(0));
    }
    auto pool = initialize_database(state_, db());
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    auto connection = pool->acquire().value();
    auto rows = connection->prepare("SELECT execution_time FROM _sqlx_migrations ORDER BY version").value();
    std::vector<std::int64_t> after;
    while (rows.step().value())
        after.push_back(rows.column_int64(0));
    EXPECT_EQ(before, after);
    EXPECT_TRUE(state_.get_database_status().initialized);
}

TEST_F(DatabaseTest, AFileAtTheFirstMigrationIsUpgradedOnStartUp)
{
    // Knows the first migration alone, which leaves a file as if two later ones had not been
    // written yet. Start-up receives a pointer to it, so it must outlive the call.
    const Migrator first({application_migrator().migrations().front()});
    {
        DatabaseStateCell earlier;
        auto pool = initialize_database(earlier, db(), {.migrator = &first, .pool = {}});
        ASSERT_TRUE(pool.has_value()) << pool.error().display();
        pool->close();
        earlier.write_state()->pool.reset();
    }
    auto pool = initialize_database(state_, db());
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    auto connection = pool->acquire().value();
    EXPECT_EQ(count(*connection, "SELECT count(*) FROM _sqlx_migrations"), 3);
    // Looks at the table itself, since three rows in the bookkeeping table would not prove that
    // the schema changed.
    EXPECT_EQ(
        count(*connection, "SELECT count(*) FROM pragma_table_info('common_skills') WHERE name = 'list_position'"), 1);
}

struct UnknownVersionCase {
    const char* name;
    std::int64_t version;
    bool wal;  // the file was left in WAL mode (written by the application) or in rollback mode
};

class UnknownVersionTest : public DatabaseTest, public ::testing::WithParamInterface<UnknownVersionCase> {};

TEST_P(UnknownVersionTest, IsRefusedAndTheFileIsLeftUntouched)
{
    const auto& c = GetParam();
    // Both branches leave one unknown version in the bookkeeping table; they differ in the journal
    // mode stored in the file. The connection closes with its branch, which the byte comparison
    // below needs.
    if (c.wal) {
        migrated_file();
        auto connection = raw(db());
        auto insert = connection
                          .prepare("INSERT INTO _sqlx_migrations (version, description, success, checksum, "
                                   "execution_time) VALUES (?1, 'other', TRUE, x'00', 0)")
                          .value();
        insert.bind(1, c.version);
        ASSERT_TRUE(insert.run());
    } else {
        // Built by hand because a new SQLite file starts in rollback mode, while the application's
        // start-up leaves a file in WAL mode.
        std::filesystem::create_directories(db().parent_path());
        auto connection = raw(db());
        ASSERT_TRUE(connection.execute_script(
            "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on "
            "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
            "execution_time BIGINT NOT NULL);"));
        auto insert = connection
                          .prepare("INSERT INTO _sqlx_migrations (version, description, success, checksum, "
                                   "execution_time) VALUES (?1, 'other', TRUE, x'00', 0)")
                          .value();
        insert.bind(1, c.version);
        ASSERT_TRUE(insert.run());
    }
    // A precondition of the test: with a log left over, the main file would not hold all the data,
    // and the same checks at the end could not tell who made the side files.
    ASSERT_FALSE(std::filesystem::exists(side_file(db(), "-wal")));
    ASSERT_FALSE(std::filesystem::exists(side_file(db(), "-shm")));
    const auto before = read_file(db());

    auto pool = initialize_database(state_, db());
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind, DatabaseError::Kind::Migration);
    EXPECT_EQ(pool.error().migration->kind, DatabaseMigrationError::Kind::NewerDatabase);
    EXPECT_EQ(pool.error().display(), kNewerText);

    // A refused start-up stays in the migration phase and names the latest migration this program
    // knows, not the unknown one in the file.
    EXPECT_EQ(
        state_.get_database_status(),
        (DatabaseStatus{db(), "3_common_skills_identity", std::string(kNewerText), false, DatabasePhase::Migration}));
    EXPECT_FALSE(state_.require_database().has_value());
    // Switching a rollback file to WAL rewrites its header, so equal bytes show that the refusal
    // came before any such switch.
    EXPECT_EQ(read_file(db()), before);
    EXPECT_FALSE(std::filesystem::exists(side_file(db(), "-wal")));
    EXPECT_FALSE(std::filesystem::exists(side_file(db(), "-shm")));
}

// The latest known version is 3. Version 4 lies above it and 0 below, yet both are refused with
// the same text: what counts is that the version is unknown, not that it is larger. The names
// become the endings of the test names.
INSTANTIATE_TEST_SUITE_P(Versions, UnknownVersionTest,
                         ::testing::Values(UnknownVersionCase{"NewerWal", 4, true},
                                           UnknownVersionCase{"ZeroWal", 0, true},
                                           UnknownVersionCase{"NewerRollback", 4, false},
                                           UnknownVersionCase{"ZeroRollback", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, ANewerVersionStillInTheWriteAheadLogIsSeen)
{
    migrated_file();
    auto writer = raw(db());
    // Without automatic checkpoints the row below stays in the log. The writer also has to stay
    // open, since closing the last connection would merge the log into the file.
    ASSERT_TRUE(writer.execute_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
    ASSERT_TRUE(
        writer.execute_script("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
                              "VALUES (4, 'later', TRUE, x'00', 0);"));
    ASSERT_TRUE(std::filesystem::exists(side_file(db(), "-wal")));
    const auto before = read_file(db());

    auto pool = initialize_database(state_, db());
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().display(), kNewerText);
    // The main file does not contain version 4 and is unchanged, so start-up can have learned of
    // it only by reading the log too.
    EXPECT_EQ(read_file(db()), before);
}

TEST_F(DatabaseTest, ANewerVersionSeenOnlyThroughThePoolIsRefusedToo)
{
    migrated_file();
    // Opened directly, without the start-up and its earlier check, so that the check working on a
    // pool is tested by itself.
    auto pool = sqlite::ConnectionPool::open(db()).value();
    {
        auto connection = pool.acquire().value();
        ASSERT_TRUE(connection->execute_script(
            "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
            "VALUES (7, 'later', TRUE, x'00', 0);"));
    }
    auto checked = reject_newer_database(pool);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().display(), kNewerText);
}

TEST_F(DatabaseTest, AModifiedMigrationFailsTheStartUpWithItsText)
{
    migrated_file();
    auto changed = application_migrator().migrations();
    // One space leaves the meaning of migration 3 alone but changes its text, and that is enough
    // for it to count as modified.
    changed[2].sql.insert(0, " ");
    const Migrator migrator(changed);
    auto pool = initialize_database(state_, db(), {.migrator = &migrator, .pool = {}});
    ASSERT_FALSE(pool.has_value());
    // Told apart from NewerDatabase: the version is known here, but its content no longer matches
    // what was applied.
    EXPECT_EQ(pool.error().migration->kind, DatabaseMigrationError::Kind::Migrate);
    EXPECT_EQ(pool.error().display(), "migration 3 was previously applied but has been modified");
    const auto status = state_.get_database_status();
    EXPECT_EQ(status.error_message, "migration 3 was previously applied but has been modified");
    EXPECT_EQ(status.phase, DatabasePhase::Migration);
    EXPECT_FALSE(state_.require_database().has_value());
}

TEST_F(DatabaseTest, AFailingMigrationKeepsTheEarlierOnesAndReportsItsVersion)
{
    auto broken = application_migrator().migrations();
    // The first statement works and the second fails, so the table half exists for a moment inside
    // the third migration.
    broken[2].sql = "CREATE TABLE half (x INTEGER);\nINSERT INTO nowhere VALUES (1);\n";
    const Migrator migrator(broken);
    auto pool = initialize_database(state_, db(), {.migrator = &migrator, .pool = {}});
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().display(),
              "while executing migration 3: error returned from database: (code: 1) no such table: nowhere");
    EXPECT_EQ(state_.get_database_status().error_message, pool.error().display());

    auto connection = raw(db());
    // Migrations 1 and 2 stay recorded and their tables stay, while half is gone: each migration
    // is kept or undone as a whole, and a later failure does not undo earlier ones.
    EXPECT_EQ(count(connection, "SELECT count(*) FROM _sqlx_migrations"), 2);
    EXPECT_EQ(
        count(connection, "SELECT count(*) FROM sqlite_master WHERE name IN ('common_skills', 'agent_installations')"),
        2);
    EXPECT_EQ(count(connection, "SELECT count(*) FROM sqlite_master WHERE name = 'half'"), 0);
}

TEST_F(DatabaseTest, AFileThatIsNotADatabaseFailsWhileOpening)
{
    std::filesystem::create_directories(db().parent_path());
    {
        std::ofstream out(db());
        out << std::string(1024, 'z');
    }
    auto pool = initialize_database(state_, db());
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind, DatabaseError::Kind::Connect);
    const auto status = state_.get_database_status();
    // Start-up never got as far as migrating, so the phase is still Opening and no migration is
    // named.
    EXPECT_EQ(status.phase, DatabasePhase::Opening);
    EXPECT_FALSE(status.migration_name.has_value());
    EXPECT_EQ(status.error_message, pool.error().display());
    EXPECT_NE(status.error_message->find("not a database"), std::string::npos);
}

TEST_F(DatabaseTest, AnUncreatableDirectoryFailsWhileOpening)
{
    {
        // A plain file takes the place of the first folder, so nothing can be created beneath it.
        // The expected text carries Linux's error number 20 for this case.
        std::ofstream out(dir() / "data");
        out << "a file where the directory should be";
    }
    auto pool = initialize_database(state_, db());
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind, DatabaseError::Kind::CreateDirectory);
    EXPECT_EQ(pool.error().display(), "Not a directory (os error 20)");
    EXPECT_EQ(state_.get_database_status().phase, DatabasePhase::Opening);
}

TEST_F(DatabaseTest, TheOpeningPhaseIsVisibleWhileTheFileIsLocked)
{
    auto blocker = locking_connection();
    ASSERT_TRUE(blocker.execute_script("CREATE TABLE unrelated (x INTEGER);"));
    // In rollback mode an exclusive lock keeps out readers as well, so start-up cannot get past
    // its first look at the file.
    ASSERT_TRUE(blocker.execute_script("BEGIN EXCLUSIVE;"));

    auto start_up = start_up_behind_lock();
    ASSERT_TRUE(eventually([&] { return state_.get_database_status().phase == DatabasePhase::Opening; }));
    // The phase has to last while the lock is held; a value seen once could have been on its way
    // to the next phase.
    std::this_thread::sleep_for(20ms);
    const auto status = state_.get_database_status();
    EXPECT_EQ(status, (DatabaseStatus{db(), std::nullopt, std::nullopt, false, DatabasePhase::Opening}));
    ASSERT_TRUE(blocker.execute_script("COMMIT;"));
    start_up.join();
    ASSERT_TRUE(started_up_.has_value()) << started_up_.error().display();
    EXPECT_TRUE(state_.get_database_status().initialized);
}

TEST_F(DatabaseTest, TheMigrationPhaseIsVisibleWhileMigrationsWait)
{
    auto blocker = locking_connection();
    // In WAL mode readers are not stopped by a writer. With the mode set beforehand, start-up can
    // open and read the file and gets stuck only where it needs to write.
    ASSERT_TRUE(blocker.execute_script("PRAGMA journal_mode = WAL;"));
    // Takes the one write lock now, without writing anything, so the rollback below leaves nothing
    // behind.
    ASSERT_TRUE(blocker.execute_script("BEGIN IMMEDIATE;"));

    auto start_up = start_up_behind_lock();
    ASSERT_TRUE(eventually([&] { return state_.get_database_status().phase == DatabasePhase::Migration; }));
    EXPECT_EQ(state_.get_database_status(),
              (DatabaseStatus{db(), "3_common_skills_identity", std::nullopt, false, DatabasePhase::Migration}));
    // The pool stays out of reach until the migrations are done.
    EXPECT_FALSE(state_.require_database().has_value());
    ASSERT_TRUE(blocker.execute_script("ROLLBACK;"));
    start_up.join();
    ASSERT_TRUE(started_up_.has_value()) << started_up_.error().display();
    EXPECT_EQ(state_.get_database_status(), (DatabaseStatus{db(), std::nullopt, std::nullopt, true, std::nullopt}));
}

TEST_F(DatabaseTest, TheStateItIsHandedServesTheShortcuts)
{
    EXPECT_FALSE(state_.require_database().has_value());
    EXPECT_EQ(state_.get_database_status(), DatabaseStatus{});
    auto pool = initialize_database(state_, db());
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    ASSERT_TRUE(state_.require_database().has_value());
    EXPECT_TRUE(state_.require_database()->same_pool(*pool));
    EXPECT_TRUE(state_.get_database_status().initialized);
    // The interface gets the flag and the phase; path, migration name and error text stay inside.
    EXPECT_EQ(interface_status(state_.get_database_status()), (domain::DatabaseStatus{true, std::nullopt}));

    state_.set_status({db(), std::nullopt, std::nullopt, false, DatabasePhase::Migration});
    EXPECT_EQ(interface_status(state_.get_database_status()),
              (domain::DatabaseStatus{false, DatabasePhase::Migration}));
    // Dropping the pool from the state is enough to make the next request fail, although the local
    // pool variable still holds it.
    state_.write_state()->pool.reset();
    EXPECT_FALSE(state_.require_database().has_value());
}

TEST_F(DatabaseTest, ARestartReplacesThePoolHeldInTheState)
{
    auto first = initialize_database(state_, db());
    ASSERT_TRUE(first.has_value());
    // The first pool is neither closed nor released, so two pools are open on one file and the
    // comparison below is between live ones.
    auto second = initialize_database(state_, db());
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(state_.require_database()->same_pool(*first));
    EXPECT_TRUE(state_.require_database()->same_pool(*second));
}

}  // namespace
}  // namespace talvaro::agent_persistence
