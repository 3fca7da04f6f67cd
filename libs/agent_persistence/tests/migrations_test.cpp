/*
 * Runs the application's migrations against a real SQLite file and checks both the resulting
 * schema and the rows in _sqlx_migrations. Each MigratorTest starts with a connection to an empty
 * database, brings it to some state with a full or shortened migration list or with direct SQL,
 * then checks what a migrator run does. The free helpers read the result back over the same
 * connection. Expected checksums are fixed text, so editing a migration's SQL fails the tests even
 * if the schema comes out the same.
 */
#include "agent_persistence/migrations.hpp"
#include "agent_persistence/sqlite/connection_pool.hpp"
#include "agent_persistence/tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace talvaro::agent_persistence {
namespace {

using sqlite::Connection;

// Writes two lowercase digits per byte. The zero padding matters: 0x0a must become "0a", not "a",
// to line up with kChecksums. A 48-byte SHA-384 digest gives 96 characters.
std::string hex(std::span<const unsigned char> bytes)
{
    std::string text;
    char buffer[3];
    for (const auto b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", b);
        text += buffer;
    }
    return text;
}

// SHA-384 of each migration text, computed outside this program.
constexpr std::string_view kChecksums[] = {
    "49f0756c10be5e18aa1b46c6c7671c67b12544135c3c6641713bf4051f28b1e7b017d91055cd06330521352f85a7201c",
    "70cac29e87d61faea5c450c4dc2f83ca0cd4eafcf30be8f8f74f131f8d421f2ee978d821d53fc6fc3adc3b25a5f356d9",
    "49bb333a3052cdde99faf8f16758e9ed9642d6f9c294d6917a0cf2bf837604e88b02e213415b4369e447c094fee483dc",
};

struct Row {
    std::int64_t version;
    std::string description;
    std::int64_t success;
    std::string checksum;
    std::int64_t execution_time;
};

// Sorted by version so that row i can be compared with migration i. Results are unwrapped with
// value(), so a failed query is not mistaken for an empty table.
std::vector<Row> bookkeeping_rows(Connection& connection)
{
    std::vector<Row> rows;
    auto statement = connection
                         .prepare("SELECT version, description, success, checksum, execution_time FROM "
                                  "_sqlx_migrations ORDER BY version")
                         .value();
    while (statement.step().value()) {
        rows.push_back({statement.column_int64(0), statement.column_text(1), statement.column_int64(2),
                        hex(statement.column_blob(3)), statement.column_int64(4)});
    }
    return rows;
}

// Matches on name alone, without filtering on the object's type, which lets the tests use it for
// the index common_skills_list_position_idx too.
bool table_exists(Connection& connection, std::string_view name)
{
    auto statement = connection.prepare("SELECT count(*) FROM sqlite_master WHERE name = ?1").value();
    statement.bind(1, name);
    EXPECT_TRUE(statement.step().value());
    return statement.column_int64(0) == 1;
}

std::vector<std::string> column_names(Connection& connection, std::string_view table)
{
    auto statement = connection.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid").value();
    statement.bind(1, table);
    std::vector<std::string> names;
    while (statement.step().value())
        names.push_back(statement.column_text(0));
    return names;
}

// Builds a migrator that knows just the leading migrations, to leave a file at an older schema.
// count must not exceed the number of application migrations, since the end iterator is computed
// unchecked.
Migrator first_migrations(std::size_t count)
{
    const auto& all = application_migrator().migrations();
    return Migrator({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)});
}

// Opens the file without migrating it, so each test decides what is applied. The connection
// belongs to the derived class and is therefore destroyed before the base class's directory.
class MigratorTest : public testing::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        connection_ = sqlite::open_pool_connection(dir() / "m.sqlite", {}).value();
    }
    Connection& connection() { return connection_; }

private:
    Connection connection_;
};

TEST(ApplicationMigrator, HoldsTheThreeMigrationsWithTheirChecksums)
{
    const auto& migrations = application_migrator().migrations();
    // Must stop the test on a mismatch, because the loop indexes two three-element arrays by
    // migration number.
    ASSERT_EQ(migrations.size(), 3u);
    const std::string_view descriptions[] = {"agent installation", "common skills", "common skills identity"};
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(migrations[i].version, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(migrations[i].description, descriptions[i]);
        EXPECT_EQ(hex(migration_checksum(migrations[i].sql)), kChecksums[i]);
        // The checksum covers the whole text, final newline included, so stripping that newline
        // would change the digest.
        EXPECT_EQ(migrations[i].sql.back(), '\n');
    }
    EXPECT_EQ(application_migrator().latest_migration_name(), "3_common_skills_identity");
}

TEST_F(MigratorTest, AFreshFileGetsEveryMigrationAndItsBookkeepingRow)
{
    ASSERT_TRUE(application_migrator().run(connection()));
    const auto rows = bookkeeping_rows(connection());
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].version, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(rows[i].description, application_migrator().migrations()[i].description);
        EXPECT_EQ(rows[i].success, 1);
        EXPECT_EQ(rows[i].checksum, kChecksums[i]);
        EXPECT_GE(rows[i].execution_time, 0);
    }
    EXPECT_EQ(column_names(connection(), "common_skills"),
              (std::vector<std::string>{"id", "list_position", "name", "description", "filename", "content"}));
    EXPECT_TRUE(table_exists(connection(), "common_skills_list_position_idx"));
}

// A migration applied twice would record the same version, description and checksum, so the
// comparison uses execution_time, the value likely to differ.
TEST_F(MigratorTest, ASecondRunChangesNothing)
{
    ASSERT_TRUE(application_migrator().run(connection()));
    const auto before = bookkeeping_rows(connection());
    ASSERT_TRUE(application_migrator().run(connection()));
    const auto after = bookkeeping_rows(connection());
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i].execution_time, after[i].execution_time);
}

TEST_F(MigratorTest, AFileAtTheFirstMigrationIsUpgradedKeepingSkillOrder)
{
    ASSERT_TRUE(first_migrations(2).run(connection()));
    // Insertion order (5, 0, 2) differs from position order (0, 2, 5), so ids handed out in
    // insertion order would give late, early, middle and fail.
    ASSERT_TRUE(connection().execute_script(
        "INSERT INTO common_skills (position, name, description, filename, content) VALUES "
        "(5, 'late', 'd', 'f', 'c'), (0, 'early', 'd', 'f', 'c'), (2, 'middle', 'd', 'f', 'c');"));
    ASSERT_EQ(bookkeeping_rows(connection()).size(), 2u);

    ASSERT_TRUE(application_migrator().run(connection()));
    EXPECT_EQ(bookkeeping_rows(connection()).size(), 3u);
    auto skills = connection().prepare("SELECT id, list_position, name FROM common_skills ORDER BY id").value();
    std::vector<std::string> names;
    // Starts below zero so that a first position of 0 passes. The strict comparison rejects
    // duplicates but leaves the exact numbers open.
    std::int64_t last_position = -1;
    while (skills.step().value()) {
        names.push_back(skills.column_text(2));
        EXPECT_GT(skills.column_int64(1), last_position);
        last_position = skills.column_int64(1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"early", "middle", "late"}));
}

TEST_F(MigratorTest, AFileAtVersionOneGetsTheOtherTwo)
{
    ASSERT_TRUE(first_migrations(1).run(connection()));
    ASSERT_FALSE(table_exists(connection(), "common_skills"));
    ASSERT_TRUE(application_migrator().run(connection()));
    EXPECT_EQ(bookkeeping_rows(connection()).size(), 3u);
    EXPECT_EQ(column_names(connection(), "common_skills").front(), "id");
    EXPECT_TRUE(table_exists(connection(), "common_skills_list_position_idx"));
}

TEST_F(MigratorTest, AModifiedMigrationIsRefused)
{
    ASSERT_TRUE(application_migrator().run(connection()));
    auto changed = application_migrator().migrations();
    // Overwrites one character and keeps the length, so version, description and count still agree
    // and the checksum alone reveals the change.
    changed[1].sql[changed[1].sql.size() - 3] = ' ';
    auto run = Migrator(changed).run(connection());
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, MigrateError::Kind::VersionMismatch);
    EXPECT_EQ(run.error().display(), "migration 2 was previously applied but has been modified");
}

TEST_F(MigratorTest, AFailurePartWayKeepsTheEarlierMigrations)
{
    auto broken = application_migrator().migrations();
    // The first statement succeeds and the second collides with a table from migration 1, so the
    // failure arrives after this migration has already changed the schema.
    broken[1].sql = "CREATE TABLE fine (x INTEGER);\nCREATE TABLE agent_installations (y TEXT);\n";
    auto run = Migrator(broken).run(connection());
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, MigrateError::Kind::Execute);
    EXPECT_EQ(run.error().version, 2);
    EXPECT_EQ(run.error().display(),
              "while executing migration 2: error returned from database: (code: 1) table agent_installations "
              "already exists");

    const auto rows = bookkeeping_rows(connection());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].version, 1);
    EXPECT_TRUE(table_exists(connection(), "agent_meeting_members"));
    EXPECT_FALSE(table_exists(connection(), "fine"));  // the failed migration's own changes are rolled back
    EXPECT_FALSE(connection().in_transaction());
}

// The bookkeeping table is created before migration 1 runs and survives its failure, but stays
// empty: tables that already exist are not taken as proof that a migration was applied.
TEST_F(MigratorTest, ExistingTablesWithoutBookkeepingFailTheFirstMigration)
{
    ASSERT_TRUE(connection().execute_script("CREATE TABLE agent_installations (id INTEGER PRIMARY KEY);"));
    auto run = application_migrator().run(connection());
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().version, 1);
    EXPECT_NE(run.error().display().find("migration 1"), std::string::npos);
    EXPECT_TRUE(table_exists(connection(), "_sqlx_migrations"));
    EXPECT_TRUE(bookkeeping_rows(connection()).empty());
}

TEST_F(MigratorTest, APartiallyAppliedMigrationStopsTheRun)
{
    ASSERT_TRUE(application_migrator().run(connection()));
    // Marks versions 2 and 3 as unsuccessful; the error must name the lower one.
    ASSERT_TRUE(connection().execute_script("UPDATE _sqlx_migrations SET success = FALSE WHERE version >= 2;"));
    auto run = application_migrator().run(connection());
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, MigrateError::Kind::Dirty);
    EXPECT_EQ(run.error().version, 2);
    EXPECT_NE(run.error().display().find("migration 2 is partially applied"), std::string::npos);
}

TEST_F(MigratorTest, AnUnknownRecordedVersionStopsTheRun)
{
    ASSERT_TRUE(application_migrator().run(connection()));
    // The row is marked successful, so what stops the run is that no migration has version 9, not
    // the check for partially applied ones.
    ASSERT_TRUE(connection().execute_script(
        "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
        "VALUES (9, 'future', TRUE, x'00', 0);"));
    auto run = application_migrator().run(connection());
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, MigrateError::Kind::VersionMissing);
    EXPECT_EQ(run.error().version, 9);
}

}  // namespace
}  // namespace talvaro::agent_persistence
