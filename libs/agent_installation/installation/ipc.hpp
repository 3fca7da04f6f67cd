#pragma once

// The installation payloads of the interface: the status answer and the install/status request.

#include "domain/agents/agent_types.hpp"
#include "domain/contracts/agent_installation_state.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace talvaro::agent_installation {

struct AgentInstallationStatusPayload {
    domain::AgentProductName agent_product = domain::AgentProductName::ClaudeCode;
    domain::AgentInstallationState state = domain::AgentInstallationState::Missing;
    std::optional<std::string> installed_path;
    std::optional<std::string> error;
    bool operator==(const AgentInstallationStatusPayload&) const = default;
};

// {"agentProduct", "state", "installedPath"?, "error"?} in that order; absent keys are left out.
void to_json(nlohmann::ordered_json& out, const AgentInstallationStatusPayload& value);
std::string to_json_text(const AgentInstallationStatusPayload& value);

struct AgentInstallationRequest {
    domain::AgentProductName agent_product = domain::AgentProductName::ClaudeCode;
    bool consent = false;
    bool operator==(const AgentInstallationRequest&) const = default;
};

// Both fields required; unknown keys are ignored.
domain::ReadResult<AgentInstallationRequest> read_agent_installation_request(const nlohmann::json& value);

}  // namespace talvaro::agent_installation
