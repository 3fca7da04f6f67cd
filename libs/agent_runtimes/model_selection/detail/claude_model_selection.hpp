#pragma once

// Claude Code takes its model, effort and fast mode as session configuration options; the model
// counts as taken only when the agent also describes it.

#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_runtimes/model_selection/detail/model_selection_failure.hpp"
#include "core/result.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace talvaro::agent_runtimes::model_selection {

// Sets "model" and confirms it (with a description), then "effort" when the selection has a
// reasoning level and "fast" (a boolean) when it has a speed, and confirms the last answer for
// everything sent. The confirmation maps each option id to its reported value.
core::Result<nlohmann::json, ModelSelectionFailure>
select_claude_model(agent_client::AcpRpc& rpc, const std::string& session_id,
                    const domain::SupportedModelConfigurations& selection);

// The answer confirms "model" (described), then "effort" when one was sent, then "fast" when it
// was sent.
core::Result<nlohmann::json, ModelSelectionFailure> confirmed(const nlohmann::json& answer,
                                                              const domain::SupportedModelConfigurations& selection,
                                                              const std::optional<std::string>& effort,
                                                              std::optional<bool> fast);

}  // namespace talvaro::agent_runtimes::model_selection
