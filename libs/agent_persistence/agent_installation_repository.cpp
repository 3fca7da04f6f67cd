/*
 * Keeps one row per agent product in the agent_installations table and turns rows into typed
 * records. Reads go from the SELECT through a row of plain text to map_row, which refuses names it
 * cannot parse. A save upserts and then reads the row back through that same path, so callers get
 * what is stored. The ensure functions build on both, adding a row where there is none.
 */
#include "agent_persistence/agent_installation_repository.hpp"

#include "agent_persistence/detail/agent_installation_row.hpp"
#include "core/result.hpp"
#include "core/time_format.hpp"

#include <chrono>

namespace talvaro::agent_persistence {

using sqlite::SqliteError;
using sqlite::SqliteResult;

namespace {

constexpr std::string_view kSelectRecord =
    "SELECT agent_product, version, installed_path, state, last_error, updated_at\n"
    "         FROM agent_installations WHERE agent_product = ?";

// The conflict clause needs agent_product to be unique in the table. "excluded" stands for the
// values this INSERT offered, so a second save for a product overwrites its row, and a NULL
// offered replaces the old text.
constexpr std::string_view kUpsertRecord =
    "INSERT INTO agent_installations\n"
    "            (agent_product, version, installed_path, state, last_error, updated_at)\n"
    "         VALUES (?, ?, ?, ?, ?, ?)\n"
    "         ON CONFLICT (agent_product) DO UPDATE SET\n"
    "            version = excluded.version,\n"
    "            installed_path = excluded.installed_path,\n"
    "            state = excluded.state,\n"
    "            last_error = excluded.last_error,\n"
    "            updated_at = excluded.updated_at";

}  // namespace

std::string current_timestamp()
{
    return core::now_rfc3339_auto_utc();
}

// The row is taken by value so its strings can be moved into the record. The product is checked
// first, so a row with both names bad reports the product.
SqliteResult<AgentInstallationRecord> map_row(AgentInstallationRow row)
{
    const auto product = domain::parse_agent_product_name(row.agent_product);
    if (!product)
        return std::unexpected(SqliteError::decode("invalid Agent Product: " + row.agent_product));
    const auto state = domain::parse_agent_installation_state(row.state);
    if (!state)
        return std::unexpected(SqliteError::decode("invalid Agent Installation state: " + row.state));
    return AgentInstallationRecord{*product, std::move(row.version),    std::move(row.installed_path),
                                   *state,   std::move(row.last_error), std::move(row.updated_at)};
}

SqliteResult<std::optional<AgentInstallationRecord>> get_agent_installation_record(const sqlite::ConnectionPool& pool,
                                                                                   domain::AgentProductName product)
{
    // Declared outside the block so that the statement and the connection are gone before the row
    // is decoded.
    AgentInstallationRow row;
    {
        auto connection = TRY(pool.acquire());
        auto select = TRY(connection->prepare(kSelectRecord));
        // Parameters count from 1, while the result columns below count from 0.
        select.bind(1, domain::to_wire(product));
        if (!TRY(select.step()))
            return std::optional<AgentInstallationRecord>();
        // The column numbers follow the order of the list in kSelectRecord, so a change there must
        // be made here too. The columns read as optional are those that may be NULL.
        row = {select.column_text(0), select.column_optional_text(1), select.column_optional_text(2),
               select.column_text(3), select.column_optional_text(4), select.column_text(5)};
    }
    // Text that cannot be decoded is an error, not an empty result, so a caller can tell a bad row
    // from an absent one.
    return std::optional(TRY(map_row(std::move(row))));
}

SqliteResult<AgentInstallationRecord> save_agent_installation_record(const sqlite::ConnectionPool& pool,
                                                                     const AgentInstallationInput& input)
{
    // Taken before waiting for a connection, so the stored time is that of the call and not of the
    // write.
    const auto updated_at = current_timestamp();
    {
        // The block gives this connection up before the read below acquires its own. Held longer,
        // one save would need two connections at once.
        auto connection = TRY(pool.acquire());
        auto upsert = TRY(connection->prepare(kUpsertRecord));
        upsert.bind(1, domain::to_wire(input.agent_product))
            .bind(2, input.version)
            .bind(3, input.installed_path)
            .bind(4, domain::to_wire(input.state))
            .bind(5, input.last_error)
            .bind(6, updated_at);
        TRY(upsert.run());
    }
    auto stored = TRY(get_agent_installation_record(pool, input.agent_product));
    if (!stored)  // the row was just inserted or updated; only a concurrent removal could take it away
        return std::unexpected(SqliteError::row_not_found());
    return std::move(*stored);
}

SqliteResult<AgentInstallationRecord> ensure_agent_installation_record(const sqlite::ConnectionPool& pool,
                                                                       domain::AgentProductName product)
{
    // A failed read, one of an undecodable row included, returns here, so the row is not replaced
    // by a "missing" one.
    if (auto existing = TRY(get_agent_installation_record(pool, product)))
        return std::move(*existing);
    return save_agent_installation_record(
        pool, {product, std::nullopt, std::nullopt, domain::AgentInstallationState::Missing, std::nullopt});
}

SqliteResult<void> ensure_agent_installation_records(const sqlite::ConnectionPool& pool)
{
    // No transaction spans the loop: when a later product fails, rows already added for earlier
    // ones stay.
    for (const auto product :
         {domain::AgentProductName::ClaudeCode, domain::AgentProductName::Codex, domain::AgentProductName::GrokBuild})
        TRY(ensure_agent_installation_record(pool, product));
    return {};
}

}  // namespace talvaro::agent_persistence
