/*
 * Runs the agent installation step of set-up against databases prepared in various states and
 * checks what it returns, what the database cell reports and which rows are stored. The cases are
 * tables: each one prepares a fresh directory, the step runs on it with a new cell, and the rows
 * are then read back through a separate connection. The first test covers outcomes and row
 * contents, the second the kind and origin of each error.
 */
#include "agent_persistence/database.hpp"
#include "app/setup_agent_installation.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::app {
namespace {

namespace fs = std::filesystem;
using agent_persistence::DatabasePhase;

// Serves as a marker: a stored row that still has this old time was left alone, while one written
// by set-up has another time.
constexpr std::string_view kThen = "2020-01-01T00:00:00+00:00";

// A database file of this build in `directory`, with `sql` run on it.
void database_with(const fs::path& directory, std::string_view sql)
{
    // The file is created through a cell of its own, so the cell under test starts untouched.
    // Initialising first also creates the tables that `sql` writes to. A failed assertion here
    // ends only this helper, not the test that called it.
    agent_persistence::DatabaseStateCell scratch;
    auto pool = agent_persistence::initialize_database(scratch, agent_persistence::database_path_in(directory));
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    ASSERT_TRUE(pool->acquire().value()->execute_script(sql).has_value());
}

// Leaves version, installed path and last error out, so that the read-back can tell whether set-up
// filled them in.
std::string row(std::string_view product, std::string_view state)
{
    return "INSERT INTO agent_installations (agent_product, state, updated_at) VALUES ('" + std::string(product) +
        "', '" + std::string(state) + "', '" + std::string(kThen) + "');";
}

// "product state updated-at-was-kept" for every row, in the order they were written.
std::vector<std::string> rows(const fs::path& directory)
{
    // Reads the columns as plain text through a pool of its own, so a state the application cannot
    // decode, such as "sideways", can still be listed.
    auto pool = agent_persistence::sqlite::ConnectionPool::open(agent_persistence::database_path_in(directory)).value();
    auto connection = pool.acquire().value();
    auto statement = connection
                         ->prepare("SELECT agent_product, state, version IS NULL AND installed_path IS NULL AND "
                                   "last_error IS NULL, updated_at FROM agent_installations ORDER BY id")
                         .value();
    std::vector<std::string> out;
    while (statement.step().value()) {
        const auto updated_at = statement.column_text(3);
        // 25 is the length of a time in whole seconds with its offset, as in kThen; a longer text
        // leaves room for fractions of a second.
        EXPECT_TRUE(updated_at.size() >= 25 && updated_at.ends_with("+00:00")) << updated_at;
        // A prepared codex row in state degraded reads "codex degraded kept"; one that set-up
        // added reads "codex missing", with no suffix since its time differs from the marker. "
        // with-values" appears as soon as one of the three optional columns is not null.
        out.push_back(statement.column_text(0) + " " + statement.column_text(1) +
                      (statement.column_int64(2) == 1 ? "" : " with-values") + (updated_at == kThen ? " kept" : ""));
    }
    return out;
}

// `failure` and `initialized` are separate because the step can fail after the database has
// opened, as the unknown state does.
struct Case {
    std::string_view name;
    std::function<void(const fs::path&)> prepare;
    std::optional<std::string_view> failure;  // a part of the failure text; none: success
    bool initialized;
    std::optional<DatabasePhase> phase;
    std::vector<std::string> rows;  // none read when the database did not open
};

// Rows that were there come first, followed by the added ones in the order claude-code, codex,
// grok-build. With only codex present the result is codex, claude-code, grok-build. In the last
// case claude-code is added, reading codex then fails, and grok-build is not reached, so two rows
// remain: records written before a failure stay.
const Case kCases[] = {
    {"no database yet",
     [](const fs::path&) {},
     std::nullopt,
     true,
     std::nullopt,
     {"claude-code missing", "codex missing", "grok-build missing"}},
    {"all three rows",
     [](const fs::path& d) {
         // Inserted in a different order from the one set-up uses, so the unchanged order shows
         // that no row was deleted and written again.
         database_with(d, row("grok-build", "failed") + row("claude-code", "installed") + row("codex", "available"));
     },
     std::nullopt,
     true,
     std::nullopt,
     {"grok-build failed kept", "claude-code installed kept", "codex available kept"}},
    {"only the codex row",
     [](const fs::path& d) { database_with(d, row("codex", "degraded")); },
     std::nullopt,
     true,
     std::nullopt,
     {"codex degraded kept", "claude-code missing", "grok-build missing"}},
    {"a database of a newer build",
     [](const fs::path& d) {
         // Records migration 99 as applied, a version this build does not know, which makes it
         // refuse the database.
         database_with(d,
                       "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
                       "VALUES (99, 'later', TRUE, x'00', 0);");
     },
     "This database was created by a newer version of Talvaro.",
     false,
     DatabasePhase::Migration,
     {}},
    {"a directory in the database's place",
     [](const fs::path& d) { fs::create_directories(d / "talvaro.sqlite"); },
     "",
     false,
     DatabasePhase::Opening,
     {}},
    {"a stored state of no known kind",
     [](const fs::path& d) { database_with(d, row("codex", "sideways")); },
     "invalid Agent Installation state: sideways",
     true,
     std::nullopt,
     {"codex sideways kept", "claude-code missing"}},
};

TEST(AgentInstallationSetup, OpensTheDatabaseAndWritesOnlyTheMissingRecords)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new directory and a new cell for each case keep one case's database and status from
        // reaching the next.
        test_support::TempDir temp("talvaro-installation-setup");
        c.prepare(temp.path());
        agent_persistence::DatabaseStateCell database;
        auto log = std::make_shared<logging::CapturingMainLog>();
        auto state = initialize_agent_installation_commands(
            database,
            AgentInstallationSetupInputs{
                .events = commands::EventEmitter(std::make_shared<commands::testing::RecordingEventSink>()),
                .data_directory = temp.path(),
                .runtime_paths = {.data_root = temp.path(), .node_executable_override = std::nullopt},
                .agent_client_factory = nullptr,
                .api_key_store = nullptr,
                .url_opener = nullptr,
                .log = log,
            });
        // The cell is read whether or not the step succeeded: it has to name the database path in
        // both cases, and the phase when opening failed.
        const auto status = database.get_database_status();
        EXPECT_EQ(status.initialized, c.initialized);
        EXPECT_EQ(status.phase, c.phase);
        EXPECT_EQ(status.database_path, temp.path() / "talvaro.sqlite");
        if (c.failure) {
            ASSERT_FALSE(state.has_value());
            EXPECT_NE(state.error().display().find(*c.failure), std::string::npos) << state.error().display();
            EXPECT_FALSE(state.error().display().empty());
            // The cell repeats the error text only when the database itself did not open. A bad
            // record leaves the cell initialised, and the failure is then found in the returned
            // error alone.
            if (!c.initialized) {
                EXPECT_EQ(status.error_message, state.error().display());
            }
        } else {
            ASSERT_TRUE(state.has_value()) << state.error().display();
            EXPECT_EQ(state->start_up_failure, std::nullopt);
            EXPECT_NE(state->installation, nullptr);
            EXPECT_NE(state->router, nullptr);
        }
        // A failure in the records does not take the database away: with the unknown state the
        // step fails, yet the database can still be obtained.
        EXPECT_EQ(database.require_database().has_value(), c.initialized);
        if (c.initialized) {
            EXPECT_EQ(rows(temp.path()), c.rows);
        }
        EXPECT_TRUE(log->entries().empty());  // the caller logs a failure, the step never does
    }
}

// The null client factory, key store and URL opener are enough for this step; the first test
// passes the same and expects success. The captured log is not looked at here.
AgentInstallationSetupInputs quiet_inputs(const fs::path& directory)
{
    return AgentInstallationSetupInputs{
        .events = commands::EventEmitter(std::make_shared<commands::testing::RecordingEventSink>()),
        .data_directory = directory,
        .runtime_paths = {.data_root = directory, .node_executable_override = std::nullopt},
        .agent_client_factory = nullptr,
        .api_key_store = nullptr,
        .url_opener = nullptr,
        .log = std::make_shared<logging::CapturingMainLog>(),
    };
}

// The alternatives of `cause` must stay in the same order as those of the error's own cause,
// database error first, because the test compares their indexes.
struct CauseCase {
    std::string_view name;
    std::function<void(const fs::path&)> prepare;
    AgentInstallationSetupError::Kind kind;
    // The database error's kind when the database did not open, the SQLite error's otherwise.
    std::variant<agent_persistence::DatabaseError::Kind, agent_persistence::sqlite::SqliteErrorKind> cause;
};

// The same three failures as in the first table, now by error kind. The directory case shows the
// difference: the cell reports the phase Opening, while the error's kind is Connect.
const CauseCase kCauseCases[] = {
    {"a database of a newer build",
     [](const fs::path& d) {
         database_with(d,
                       "INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
                       "VALUES (99, 'later', TRUE, x'00', 0);");
     },
     AgentInstallationSetupError::Kind::Database, agent_persistence::DatabaseError::Kind::Migration},
    {"a directory in the database's place", [](const fs::path& d) { fs::create_directories(d / "talvaro.sqlite"); },
     AgentInstallationSetupError::Kind::Database, agent_persistence::DatabaseError::Kind::Connect},
    {"a stored state of no known kind", [](const fs::path& d) { database_with(d, row("codex", "sideways")); },
     AgentInstallationSetupError::Kind::InstallationRecords, agent_persistence::sqlite::SqliteErrorKind::Decode},
};

TEST(AgentInstallationSetup, AFailureKeepsTheDatabaseErrorItCameFrom)
{
    for (const auto& c : kCauseCases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp("talvaro-installation-setup");
        c.prepare(temp.path());
        agent_persistence::DatabaseStateCell database;
        auto state = initialize_agent_installation_commands(database, quiet_inputs(temp.path()));
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error().kind, c.kind);
        // Fatal on purpose: with differing indexes, the std::get calls below would throw instead
        // of reporting a mismatch.
        ASSERT_EQ(state.error().cause.index(), c.cause.index());
        if (const auto* opening = std::get_if<agent_persistence::DatabaseError>(&state.error().cause)) {
            EXPECT_EQ(opening->kind, std::get<0>(c.cause));
            // The text must equal the cause's own, so the step may not add a prefix or reword it.
            EXPECT_EQ(state.error().display(), opening->display());
        }
        // The counterpart for failures after opening; since the indexes matched, just one of the
        // two branches runs for each case.
        if (const auto* records = std::get_if<agent_persistence::sqlite::SqliteError>(&state.error().cause)) {
            EXPECT_EQ(records->kind, std::get<1>(c.cause));
            EXPECT_EQ(state.error().display(), records->display());
        }
    }
}

}  // namespace
}  // namespace talvaro::app
