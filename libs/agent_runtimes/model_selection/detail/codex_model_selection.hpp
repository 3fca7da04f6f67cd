#pragma once

// Codex takes its model, reasoning effort and fast mode as session configuration options, each
// confirmed as it is set; fast mode is always sent, so that a previous fast selection never
// lingers.

#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_runtimes/model_selection/detail/model_selection_failure.hpp"
#include "core/result.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::agent_runtimes::model_selection {

// Sets the text option and confirms the agent's answer reports it.
core::Result<void, ModelSelectionFailure> set_and_confirm(agent_client::AcpRpc& rpc, const std::string& session_id,
                                                          const std::string& option_id, const std::string& value);

// The selection's reasoning level, or "Codex reasoning is required".
core::Result<std::string, ModelSelectionFailure>
required_reasoning(const domain::SupportedModelConfigurations& selection);

// "model", then "reasoning_effort" (required), then "fast-mode" (true only for the speed "fast"),
// the last answer confirming all three.
core::Result<nlohmann::json, ModelSelectionFailure>
select_codex_model(agent_client::AcpRpc& rpc, const std::string& session_id,
                   const domain::SupportedModelConfigurations& selection);

}  // namespace talvaro::agent_runtimes::model_selection
