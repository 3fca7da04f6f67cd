#pragma once

// How a stored agent_installations row becomes a record; used by the repository only.

#include "agent_persistence/agent_installation_repository.hpp"

#include <optional>
#include <string>

namespace talvaro::agent_persistence {

// The six columns of an agent_installations row, in statement order.
struct AgentInstallationRow {
    std::string agent_product;
    std::optional<std::string> version;
    std::optional<std::string> installed_path;
    std::string state;
    std::optional<std::string> last_error;
    std::string updated_at;
};

// A decoding error "invalid Agent Product: <text>" or "invalid Agent Installation state: <text>"
// when a stored text is not one of ours.
sqlite::SqliteResult<AgentInstallationRecord> map_row(AgentInstallationRow row);

}  // namespace talvaro::agent_persistence
