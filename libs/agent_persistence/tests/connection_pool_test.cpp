/*
 * Checks the connection pool against a real file: how connections are opened, shared, waited for,
 * reset on return and closed. Tests set small limits through PoolOptions to force the case they
 * want, then hold connections in scoped variables, because destroying the holder is what gives a
 * connection back. Where another thread does the work, a test polls with eventually or joins the
 * thread before it looks at the result.
 */
#include "agent_persistence/sqlite/connection_pool.hpp"
#include "agent_persistence/tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace talvaro::agent_persistence::sqlite {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class ConnectionPoolTest : public testing::TempDirTest {
protected:
    std::filesystem::path db() const { return dir() / "pool.sqlite"; }

    ConnectionPool open(PoolOptions options = {})
    {
        auto pool = ConnectionPool::open(db(), options);
        EXPECT_TRUE(pool.has_value()) << pool.error().display();
        return std::move(*pool);
    }
};

// Reads the first row as text, so a numeric setting such as foreign_keys is compared as "1".
std::string pragma_text(Connection& connection, std::string_view pragma)
{
    auto statement = connection.prepare(pragma).value();
    EXPECT_TRUE(statement.step().value());
    return statement.column_text(0);
}

TEST_F(ConnectionPoolTest, OpeningCreatesTheFileAndKeepsOneIdleConnection)
{
    auto pool = open();
    EXPECT_TRUE(std::filesystem::exists(db()));
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.idle_count(), 1u);
}

TEST_F(ConnectionPoolTest, EveryConnectionUsesWalAndForeignKeys)
{
    auto pool = open();
    // Holding the first makes the pool open a second. Foreign key enforcement is a setting of each
    // connection, unlike WAL mode, which the file remembers, so checking one connection would
    // prove too little.
    auto first = pool.acquire().value();
    auto second = pool.acquire().value();
    for (auto* connection : {&*first, &*second}) {
        EXPECT_EQ(pragma_text(*connection, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(pragma_text(*connection, "PRAGMA foreign_keys"), "1");
    }
}

TEST_F(ConnectionPoolTest, AFileThatIsNotADatabaseFailsTheOpen)
{
    {
        std::ofstream out(db());
        // These bytes lack SQLite's file header. SQLite looks at the header when a statement first
        // needs the file, so the failure also shows that the pool uses its first connection before
        // it reports success.
        out << std::string(4096, 'x');
    }
    auto pool = ConnectionPool::open(db());
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind, SqliteErrorKind::Database);
    EXPECT_NE(pool.error().display().find("not a database"), std::string::npos) << pool.error().display();
}

TEST_F(ConnectionPoolTest, AWriteThatFindsNoRoomSaysTheDiskIsFull)
{
    auto pool = open();
    auto connection = pool.acquire().value();
    ASSERT_TRUE(connection->execute_script("CREATE TABLE t (x BLOB UNIQUE); INSERT INTO t VALUES (1);"));
    // A page limit is a full disk to SQLite, reached without filling this machine's.
    ASSERT_TRUE(connection->execute_script("PRAGMA max_page_count = 8;"));
    // Eight pages hold at most 524,288 bytes even at SQLite's largest page size of 65,536, so a
    // million bytes cannot fit whatever the page size.
    const auto full = connection->execute_script("INSERT INTO t VALUES (zeroblob(1000000));");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().display(),
              "error returned from database: (code: 13) the disk is full: database or disk is full");

    // Breaks the UNIQUE rule on the same connection right after the full disk, to show that the
    // earlier failure does not colour the text of the next one.
    const auto other = connection->execute_script("INSERT INTO t VALUES (1);");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().display().find("disk is full"), std::string::npos) << other.error().display();
}

TEST_F(ConnectionPoolTest, WaitingBeyondTheLimitTimesOut)
{
    // Both permitted connections are held below, so the third request can end only by the 50 ms
    // running out. The size afterwards shows that no extra connection was opened for it.
    auto pool = open({.max_connections = 2, .acquire_timeout = 50ms});
    auto a = pool.acquire().value();
    auto b = pool.acquire().value();
    auto third = pool.acquire();
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().kind, SqliteErrorKind::PoolTimedOut);
    EXPECT_EQ(pool.size(), 2u);
}

TEST_F(ConnectionPoolTest, AWaiterGetsTheConnectionThatComesBack)
{
    // The wait of 20 s is far longer than the test needs, so a slow machine does not turn the
    // hand-over into a timeout.
    auto pool = open({.max_connections = 1, .acquire_timeout = 20s});
    auto held = std::optional(pool.acquire().value());
    std::atomic<bool> got = false;
    std::jthread waiter([&] { got = pool.acquire().has_value(); });
    // Gives the waiter time to block. Should it start later, it finds the connection idle and the
    // test still passes, only without having waited.
    std::this_thread::sleep_for(20ms);
    held.reset();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(pool.size(), 1u);
}

TEST_F(ConnectionPoolTest, AnOpenTransactionIsRolledBackWhenTheConnectionReturns)
{
    // With one connection allowed, the second acquire cannot be served by another one beside it. A
    // transaction left open would show its own uncommitted row there, giving a count of 1 instead
    // of 0.
    auto pool = open({.max_connections = 1});
    {
        auto connection = pool.acquire().value();
        ASSERT_TRUE(connection->execute_script("CREATE TABLE t (x INTEGER);"));
        ASSERT_TRUE(connection->execute_script("BEGIN; INSERT INTO t VALUES (1);"));
    }
    auto connection = pool.acquire().value();
    EXPECT_FALSE(connection->in_transaction());
    auto count = connection->prepare("SELECT count(*) FROM t").value();
    ASSERT_TRUE(count.step().value());
    EXPECT_EQ(count.column_int64(0), 0);
}

TEST_F(ConnectionPoolTest, CloseRefusesNewAcquisitionsAndWaitsForTakenConnections)
{
    auto pool = open();
    auto held = std::optional(pool.acquire().value());
    std::atomic<bool> closed = false;
    std::jthread closer([&] {
        pool.close();
        closed = true;
    });
    // The pool counts as closed while close() is still waiting for the held connection, so new
    // requests are refused at once and closed stays false until the reset below.
    ASSERT_TRUE(eventually([&] { return pool.is_closed(); }));
    EXPECT_FALSE(closed);
    auto refused = pool.acquire();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SqliteErrorKind::PoolClosed);
    held.reset();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(pool.size(), 0u);
}

TEST_F(ConnectionPoolTest, IdleConnectionsAreClosedAfterTheIdleLimit)
{
    auto pool = open({.idle_timeout = 20ms});
    EXPECT_TRUE(eventually([&] { return pool.size() == 0; }));
    // An emptied pool is still open: it makes a new connection on demand.
    EXPECT_TRUE(pool.acquire().has_value());
}

TEST_F(ConnectionPoolTest, AConnectionPastItsLifetimeIsClosedInsteadOfKept)
{
    auto pool = open({.max_lifetime = 1ms});
    {
        auto connection = pool.acquire();  // the first one is already too old: a new one is opened
        ASSERT_TRUE(connection.has_value());
        std::this_thread::sleep_for(5ms);
    }
    // Checked at once, without polling, so the return itself has to close the connection that
    // outlived its 1 ms.
    EXPECT_EQ(pool.size(), 0u);
}

// The names of this process's threads, as a stack dump or `top -H` shows them.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread can end between being listed and being read; its file then gives no line and it
        // is skipped.
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

TEST_F(ConnectionPoolTest, TheReaperThreadCarriesItsName)
{
    auto pool = open();
    // Polled because a new thread may not have taken its name yet. Linux keeps 15 characters of a
    // thread name and this one has 13, so it can be compared whole.
    EXPECT_TRUE(eventually([] { return std::ranges::count(thread_names(), "sqlite-reaper") == 1; }));
    pool.close();
}

TEST_F(ConnectionPoolTest, CopiesShareTheConnections)
{
    auto pool = open();
    ConnectionPool copy = pool;
    EXPECT_TRUE(copy.same_pool(pool));
    // Taken through the copy, yet the idle connection disappears from the original's count.
    auto connection = copy.acquire().value();
    EXPECT_EQ(pool.idle_count(), 0u);
}

TEST_F(ConnectionPoolTest, ManyThreadsShareTheLimit)
{
    auto pool = open({.max_connections = 3});
    {
        auto connection = pool.acquire().value();
        ASSERT_TRUE(connection->execute_script("CREATE TABLE t (x INTEGER);"));
    }
    std::atomic<int> failures = 0;
    {
        // The threads join when this block ends, so the checks below see finished work.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                for (int j = 0; j < 20; ++j) {
                    auto connection = pool.acquire();
                    if (!connection) {
                        ++failures;
                        continue;
                    }
                    auto insert = (*connection)->prepare("INSERT INTO t VALUES (?1)").value();
                    // Gives each row its own number: thread 7 writes 700 to 719, and no two ranges
                    // meet while the inner loop stays below 100.
                    insert.bind(1, static_cast<std::int64_t>(i * 100 + j));
                    if (!insert.run())
                        ++failures;
                    EXPECT_LE(pool.size(), 3u);
                }
            });
        }
    }
    EXPECT_EQ(failures, 0);
    auto connection = pool.acquire().value();
    auto count = connection->prepare("SELECT count(*) FROM t").value();
    ASSERT_TRUE(count.step().value());
    // Eight threads with 20 rows each.
    EXPECT_EQ(count.column_int64(0), 160);
}

}  // namespace
}  // namespace talvaro::agent_persistence::sqlite
