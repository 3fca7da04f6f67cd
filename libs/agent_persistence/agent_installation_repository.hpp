#pragma once

#include "agent_persistence/sqlite/connection_pool.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/contracts/agent_installation_state.hpp"

#include <optional>
#include <string>

namespace talvaro::agent_persistence {

// What a caller writes for one product.
struct AgentInstallationInput {
    domain::AgentProductName agent_product = domain::AgentProductName::ClaudeCode;
    std::optional<std::string> version;
    std::optional<std::string> installed_path;
    domain::AgentInstallationState state = domain::AgentInstallationState::Missing;
    std::optional<std::string> last_error;
    bool operator==(const AgentInstallationInput&) const = default;
};

struct AgentInstallationRecord {
    domain::AgentProductName agent_product = domain::AgentProductName::ClaudeCode;
    std::optional<std::string> version;
    std::optional<std::string> installed_path;
    domain::AgentInstallationState state = domain::AgentInstallationState::Missing;
    std::optional<std::string> last_error;
    std::string updated_at;
    bool operator==(const AgentInstallationRecord&) const = default;
};

// Every call takes a connection for one statement; nothing is retried.
sqlite::SqliteResult<std::optional<AgentInstallationRecord>>
get_agent_installation_record(const sqlite::ConnectionPool& pool, domain::AgentProductName product);
// Writes every column (an absent value clears the stored one) and reads the row back.
sqlite::SqliteResult<AgentInstallationRecord> save_agent_installation_record(const sqlite::ConnectionPool& pool,
                                                                             const AgentInstallationInput& input);
// The product's record, made with state "missing" when there is none.
sqlite::SqliteResult<AgentInstallationRecord> ensure_agent_installation_record(const sqlite::ConnectionPool& pool,
                                                                               domain::AgentProductName product);
// Claude Code, Codex and Grok in turn; the first failure ends it.
sqlite::SqliteResult<void> ensure_agent_installation_records(const sqlite::ConnectionPool& pool);

// Now in UTC, RFC 3339 with the fewest of 0, 3, 6 or 9 fraction digits and "+00:00".
std::string current_timestamp();

}  // namespace talvaro::agent_persistence
