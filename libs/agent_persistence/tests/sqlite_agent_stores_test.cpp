/*
 * Tests the member store and the sign-in method store against a freshly initialized database. A
 * member row depends on its product's installation row, and a sign-in method depends on a member
 * row, so the fixture first creates the installation records and the tests obtain a member id
 * before saving a method. Most checks go through the stores, while direct SQL over the shared pool
 * counts rows or sets up states that the stores would not produce.
 */
#include "agent_persistence/agent_installation_repository.hpp"
#include "agent_persistence/database.hpp"
#include "agent_persistence/sqlite_agent_stores.hpp"
#include "agent_persistence/tests/temp_dir.hpp"
#include "core/time_format.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace talvaro::agent_persistence {
namespace {

using domain::AgentAuthMethod;
using domain::AgentProductName;

class AgentStoresTest : public testing::DatabaseTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns from that function alone. This wrapper stops
        // here as well, so pool_ is not dereferenced while empty.
        ASSERT_NO_FATAL_FAILURE(DatabaseTest::SetUp());
        ASSERT_TRUE(ensure_agent_installation_records(*pool_));
        members_.emplace(*pool_);
        methods_.emplace(*pool_);
    }

    // For calls expected to succeed. A failure marks the test as failed and yields -1, so two
    // failed lookups may compare equal but the test still does not pass.
    std::int64_t id_of(std::string name, AgentProductName product)
    {
        auto id = members_->find_or_create_agent_meeting_member_id({std::move(name), product});
        EXPECT_TRUE(id.has_value()) << id.error().display();
        return id.value_or(-1);
    }

    // The query must return at least one row with an integer in its first column, as a plain
    // count(*) does.
    std::int64_t count(std::string_view sql)
    {
        auto connection = pool_->acquire().value();
        auto statement = connection->prepare(sql).value();
        EXPECT_TRUE(statement.step().value());
        return statement.column_int64(0);
    }

    std::string stored_updated_at(std::int64_t member_id)
    {
        auto connection = pool_->acquire().value();
        auto statement =
            connection->prepare("SELECT updated_at FROM agent_auth_methods WHERE agent_meeting_member_id = ?1").value();
        statement.bind(1, member_id);
        EXPECT_TRUE(statement.step().value());
        return statement.column_text(0);
    }

    // Optional because the stores need a pool, which exists only once SetUp has opened the
    // database.
    std::optional<SqliteAgentMeetingMemberStore> members_;
    std::optional<SqliteAgentAuthMethodStore> methods_;
};

TEST_F(AgentStoresTest, AMemberKeepsItsIdPerNameAndProduct)
{
    const auto claude = id_of("Ada", AgentProductName::ClaudeCode);
    EXPECT_EQ(id_of("Ada", AgentProductName::ClaudeCode), claude);
    EXPECT_NE(id_of("Ada", AgentProductName::Codex), claude);
    EXPECT_NE(id_of("Grace", AgentProductName::ClaudeCode), claude);
    EXPECT_NE(id_of("ada", AgentProductName::ClaudeCode), claude);  // names compare exactly
    // Five calls, four rows: the repeated Ada and ClaudeCode pair reuses its row.
    EXPECT_EQ(count("SELECT count(*) FROM agent_meeting_members"), 4);
}

TEST_F(AgentStoresTest, NamesAreBoundNotSpliced)
{
    const std::string name = "Robert'); DROP TABLE agent_meeting_members; --";
    const auto id = id_of(name, AgentProductName::GrokBuild);
    EXPECT_EQ(id_of(name, AgentProductName::GrokBuild), id);
    EXPECT_EQ(count("SELECT count(*) FROM agent_meeting_members"), 1);
}

// Sixteen threads race to create the same member, each with its own store over the shared pool.
// Outcomes are collected and asserted on the main thread.
TEST_F(AgentStoresTest, ConcurrentCallsForOneMemberGiveOneId)
{
    constexpr int kThreads = 16;
    std::mutex mutex;
    std::set<std::int64_t> ids;
    int failures = 0;
    {
        // The enclosing scope ends the jthreads, which join on destruction, so ids and failures
        // can be read afterwards without the lock.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                SqliteAgentMeetingMemberStore store(*pool_);
                auto id = store.find_or_create_agent_meeting_member_id({"Concurrent", AgentProductName::Codex});
                // Locked after the store call; taking it earlier would run the calls one by one
                // and remove the race under test.
                std::lock_guard lock(mutex);
                if (id)
                    ids.insert(*id);
                else
                    ++failures;
            });
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(count("SELECT count(*) FROM agent_meeting_members"), 1);
}

TEST_F(AgentStoresTest, AProductWithoutItsInstallationRowIsAFailure)
{
    {
        // The inner scope gives up this connection before the store needs one from the pool.
        auto connection = pool_->acquire().value();
        ASSERT_TRUE(connection->execute_script("DELETE FROM agent_installations WHERE agent_product = 'codex';"));
    }
    auto id = members_->find_or_create_agent_meeting_member_id({"Ada", AgentProductName::Codex});
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().display(), "no rows returned by a query that expected to return at least one row");
}

TEST_F(AgentStoresTest, TheSignInMethodIsStoredAndReplaced)
{
    const auto member = id_of("Ada", AgentProductName::ClaudeCode);
    EXPECT_EQ(methods_->load(member).value(), std::nullopt);

    ASSERT_TRUE(methods_->save(member, AgentAuthMethod::ApiKey));
    EXPECT_EQ(methods_->load(member).value(), AgentAuthMethod::ApiKey);
    const auto first = core::parse_rfc3339(stored_updated_at(member));

    // Lets the clock advance, so the strict comparison of the two timestamps does not depend on
    // how fast the saves run.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_TRUE(methods_->save(member, AgentAuthMethod::Subscription));
    EXPECT_EQ(methods_->load(member).value(), AgentAuthMethod::Subscription);
    const auto second = core::parse_rfc3339(stored_updated_at(member));
    ASSERT_TRUE(first && second);
    EXPECT_GT(*second, *first);
    EXPECT_EQ(count("SELECT count(*) FROM agent_auth_methods"), 1);
}

// A stored method that the code does not know must load as a successful result holding nothing,
// the same as for a member with no row, and not as an error.
TEST_F(AgentStoresTest, AnUnknownStoredMethodReadsAsNone)
{
    const auto member = id_of("Ada", AgentProductName::Codex);
    {
        auto connection = pool_->acquire().value();
        // Without this the table's CHECK constraint would reject 'oauth'. The setting belongs to
        // one connection, so the insert uses the same one, and it is switched off again before the
        // connection is given up.
        ASSERT_TRUE(connection->execute_script("PRAGMA ignore_check_constraints = ON;"));
        auto insert = connection
                          ->prepare("INSERT INTO agent_auth_methods (agent_meeting_member_id, auth_method, updated_at) "
                                    "VALUES (?1, 'oauth', 'now')")
                          .value();
        insert.bind(1, member);
        ASSERT_TRUE(insert.run());
        ASSERT_TRUE(connection->execute_script("PRAGMA ignore_check_constraints = OFF;"));
    }
    auto loaded = methods_->load(member);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, std::nullopt);
}

// SQLite enforces foreign keys only on connections where that is enabled, so this also shows that
// pooled connections have it on.
TEST_F(AgentStoresTest, SavingForAnUnknownMemberFailsOnItsForeignKey)
{
    auto saved = methods_->save(9999, AgentAuthMethod::Subscription);
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().display().find("FOREIGN KEY constraint failed"), std::string::npos)
        << saved.error().display();
}

TEST_F(AgentStoresTest, AFailureKeepsTheDatabaseErrorItCameFrom)
{
    {
        auto connection = pool_->acquire().value();
        ASSERT_TRUE(connection->execute_script("DELETE FROM agent_installations WHERE agent_product = 'codex';"));
    }
    auto id = members_->find_or_create_agent_meeting_member_id({"Ada", AgentProductName::Codex});
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().kind, AgentStoreErrorKind::RowNotFound);
    EXPECT_EQ(id.error().cause.kind, sqlite::SqliteErrorKind::RowNotFound);

    auto saved = methods_->save(9999, AgentAuthMethod::Subscription);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, AgentStoreErrorKind::Database);
    EXPECT_EQ(saved.error().cause.kind, sqlite::SqliteErrorKind::Database);
    // Zero is SQLite's success code, so a real failure must carry something else.
    EXPECT_NE(saved.error().cause.code, 0);
}

}  // namespace
}  // namespace talvaro::agent_persistence
