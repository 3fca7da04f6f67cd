/*
 * Checks how installation records are created, saved, read and refused, mostly through the
 * repository functions on a real database. The fixture supplies the pool; where a test must see or
 * plant what the functions would hide, it runs its own SQL on a connection from that pool. Two
 * tests need no database: the timestamp format and the mapping of raw row texts to a record.
 */
#include "agent_persistence/agent_installation_repository.hpp"
#include "agent_persistence/database.hpp"
#include "agent_persistence/detail/agent_installation_row.hpp"
#include "agent_persistence/tests/temp_dir.hpp"
#include "core/time_format.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace talvaro::agent_persistence {
namespace {

using domain::AgentInstallationState;
using domain::AgentProductName;

class AgentInstallationRepositoryTest : public testing::DatabaseTest {
protected:
    // A failed assertion in here returns from this helper alone; the calling test is marked failed
    // but runs on.
    void execute(std::string_view sql)
    {
        auto connection = pool_->acquire().value();
        ASSERT_TRUE(connection->execute_script(sql));
    }
};

TEST(CurrentTimestamp, IsUtcWithTheFewestFractionDigits)
{
    // The fraction is absent or has exactly 3, 6 or 9 digits, and the offset is spelled +00:00
    // rather than Z. So 10:00:00.250+00:00 fits while 10:00:00.25+00:00 does not.
    const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    // Repeated because the digits needed depend on the moment the clock is read.
    for (int i = 0; i < 20; ++i) {
        const auto text = current_timestamp();
        SCOPED_TRACE(text);
        EXPECT_TRUE(std::regex_match(text, form));
        EXPECT_TRUE(core::parse_rfc3339(text).has_value());
    }
}

TEST_F(AgentInstallationRepositoryTest, AProductWithoutARowHasNoRecord)
{
    auto record = get_agent_installation_record(*pool_, AgentProductName::Codex);
    // Two layers are checked: the outer value says the query worked, the inner one whether a row
    // was found. A missing row is an answer here, not an error.
    ASSERT_TRUE(record.has_value()) << record.error().display();
    EXPECT_FALSE(record->has_value());
}

TEST_F(AgentInstallationRepositoryTest, EnsuringWritesOneMissingRecordPerProductInOrderOnce)
{
    ASSERT_TRUE(ensure_agent_installation_records(*pool_));
    std::vector<std::string> products;
    std::vector<std::string> stamps;
    {
        auto connection = pool_->acquire().value();
        // The third column folds three null checks into one number, 1 when version, path and error
        // are all null. Ordering by id shows the order in which the rows were inserted.
        auto rows = connection
                        ->prepare("SELECT agent_product, state, version IS NULL AND installed_path IS NULL AND "
                                  "last_error IS NULL, updated_at FROM agent_installations ORDER BY id")
                        .value();
        while (rows.step().value()) {
            products.push_back(rows.column_text(0));
            EXPECT_EQ(rows.column_text(1), "missing");
            EXPECT_EQ(rows.column_int64(2), 1);
            stamps.push_back(rows.column_text(3));
            EXPECT_TRUE(core::parse_rfc3339(stamps.back()).has_value());
        }
    }
    EXPECT_EQ(products, (std::vector<std::string>{"claude-code", "codex", "grok-build"}));

    ASSERT_TRUE(ensure_agent_installation_records(*pool_));
    // Turns 0, 1 and 2 into products, so the enumerators must keep the order of the texts above
    // for stamps[i] to belong to the same product. Unchanged stamps show that the second call
    // rewrote no row.
    for (std::size_t i = 0; i < 3; ++i) {
        auto record = get_agent_installation_record(*pool_, static_cast<AgentProductName>(i)).value();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->updated_at, stamps[i]);
    }
}

TEST_F(AgentInstallationRepositoryTest, EnsuringKeepsAnExistingRecord)
{
    // Differs from a fresh record in state, version and path, so an ensure that overwrote the row
    // would show up in the comparison.
    const AgentInstallationInput installed{AgentProductName::GrokBuild, "1.2.3", "/opt/grok",
                                           AgentInstallationState::Installed, std::nullopt};
    const auto saved = save_agent_installation_record(*pool_, installed).value();
    const auto ensured = ensure_agent_installation_record(*pool_, AgentProductName::GrokBuild).value();
    EXPECT_EQ(ensured, saved);
}

TEST_F(AgentInstallationRepositoryTest, SavingReplacesEveryColumn)
{
    // The quotes and the double dash in the path would end or cut off the statement if values were
    // pasted into the SQL instead of bound.
    const AgentInstallationInput full{AgentProductName::ClaudeCode, "2.0.1", "/data/agents/claude-code 'quoted'; --",
                                      AgentInstallationState::Failed, "npm exited with 1"};
    const auto first = save_agent_installation_record(*pool_, full).value();
    EXPECT_EQ(first.agent_product, full.agent_product);
    EXPECT_EQ(first.version, full.version);
    EXPECT_EQ(first.installed_path, full.installed_path);
    EXPECT_EQ(first.state, full.state);
    EXPECT_EQ(first.last_error, full.last_error);

    // Saves the same product with its optional fields empty. An update that skipped empty fields
    // would leave 2.0.1, the path and the npm message behind; they must become null.
    const AgentInstallationInput bare{AgentProductName::ClaudeCode, std::nullopt, std::nullopt,
                                      AgentInstallationState::Repairing, std::nullopt};
    const auto second = save_agent_installation_record(*pool_, bare).value();
    EXPECT_EQ(second.state, AgentInstallationState::Repairing);
    EXPECT_FALSE(second.version || second.installed_path || second.last_error);
    EXPECT_EQ(get_agent_installation_record(*pool_, AgentProductName::ClaudeCode).value(), second);
}

TEST_F(AgentInstallationRepositoryTest, EveryStateRoundTripsAsItsText)
{
    constexpr std::pair<AgentInstallationState, std::string_view> kStates[] = {
        {AgentInstallationState::Missing, "missing"},     {AgentInstallationState::Installing, "installing"},
        {AgentInstallationState::Installed, "installed"}, {AgentInstallationState::AuthRequired, "auth-required"},
        {AgentInstallationState::Available, "available"}, {AgentInstallationState::Degraded, "degraded"},
        {AgentInstallationState::Failed, "failed"},       {AgentInstallationState::Repairing, "repairing"},
    };
    for (const auto& [state, text] : kStates) {
        SCOPED_TRACE(text);
        const auto saved = save_agent_installation_record(
            *pool_, {AgentProductName::Codex, std::nullopt, std::nullopt, state, std::nullopt});
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->state, state);
        // Reads the column itself, since a wrong spelling used both for writing and for reading
        // would still survive the round trip above.
        auto connection = pool_->acquire().value();
        auto select =
            connection->prepare("SELECT state FROM agent_installations WHERE agent_product = 'codex'").value();
        ASSERT_TRUE(select.step().value());
        EXPECT_EQ(select.column_text(0), text);
    }
}

TEST_F(AgentInstallationRepositoryTest, AnUnknownStateTextIsRefusedAndLeftAlone)
{
    ASSERT_TRUE(ensure_agent_installation_records(*pool_));
    // Written by SQL because the save function takes an enumerator and so cannot produce this
    // text.
    execute("UPDATE agent_installations SET state = 'half-installed' WHERE agent_product = 'codex';");
    auto record = get_agent_installation_record(*pool_, AgentProductName::Codex);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind, sqlite::SqliteErrorKind::Decode);
    EXPECT_EQ(record.error().display(), "invalid Agent Installation state: half-installed");

    // The refused read must not have repaired the row, for example by setting it back to missing;
    // the text is still there for whoever investigates.
    auto connection = pool_->acquire().value();
    auto select = connection->prepare("SELECT state FROM agent_installations WHERE agent_product = 'codex'").value();
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.column_text(0), "half-installed");
}

TEST(AgentInstallationRows, MapTheirTexts)
{
    // The texts stand in the order product, version, path, state, last error, update time.
    auto record = map_row({"grok-build", "0.9", std::nullopt, "auth-required", "sign in", "2026-01-01T00:00:00+00:00"});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->agent_product, AgentProductName::GrokBuild);
    EXPECT_EQ(record->state, AgentInstallationState::AuthRequired);
    EXPECT_EQ(record->version, "0.9");
    EXPECT_EQ(record->last_error, "sign in");
    // State texts match by case: "installed" is a state, "Installed" is not.
    EXPECT_EQ(map_row({"codex", {}, {}, "Installed", {}, "t"}).error().display(),
              "invalid Agent Installation state: Installed");
}

}  // namespace
}  // namespace talvaro::agent_persistence
