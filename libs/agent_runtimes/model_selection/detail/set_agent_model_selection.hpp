#pragma once

// Applies a member's model configuration to its live session and accepts it only when the agent
// reports the new settings back. The parameters are in the order of the agent runtime contract,
// so that the runtime object passes its arguments straight through.

#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_runtimes/model_selection/detail/model_selection_failure.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "logging/main_log.hpp"

#include <memory>
#include <optional>
#include <string>

namespace talvaro::agent_runtimes::model_selection {

// The product the selection is for, when it is the client's own and the supported-model table
// holds the configuration; else "Agent client has no Agent product", "Model configuration does
// not match Agent product" (with {"clientAgentProduct", "requestedAgentProduct"}) or "Model
// configuration is not supported".
core::Result<domain::AgentProductName, ModelSelectionFailure>
validate_selection(const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& selection);

// Validates the selection, runs the product's selector on the session (each request awaited
// before the next) and returns a copy of the selection once the agent confirmed it. Every failure
// is a ModelSelectionFailure error; without a connection or session nothing is sent ("No active
// session — call start() first"). Logged to `log`.
core::Result<domain::SupportedModelConfigurations, agent_client::AgentClientError>
set_agent_model_selection(const domain::AgentType& agent_type, const domain::SupportedModelConfigurations& selection,
                          const std::shared_ptr<agent_client::AcpRpc>& rpc,
                          const std::optional<std::string>& session_id, const std::shared_ptr<logging::MainLog>& log);

}  // namespace talvaro::agent_runtimes::model_selection
