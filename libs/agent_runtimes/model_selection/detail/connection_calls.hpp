#pragma once

// The connection calls of a model selection, their errors turned into selection failures that
// carry the call's message.

#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_runtimes/model_selection/detail/model_selection_failure.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace talvaro::agent_runtimes::model_selection {

// "session/set_config_option" with the value and, when given, its type name; the agent's answer.
core::Result<nlohmann::json, ModelSelectionFailure> set_option(agent_client::AcpRpc& rpc, const std::string& session_id,
                                                               const std::string& option_id, nlohmann::json value,
                                                               std::optional<std::string> value_type = std::nullopt);

}  // namespace talvaro::agent_runtimes::model_selection
