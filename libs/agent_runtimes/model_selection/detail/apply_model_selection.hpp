#pragma once

// The run around a product's selector: its log lines at start, success and failure, and the one
// error every failed selection becomes.

#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_runtimes/model_selection/detail/model_selection_failure.hpp"
#include "core/result.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "logging/main_log.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::model_selection {

inline constexpr std::string_view kModelSelectionStartEvent = "acp:model-selection:start";
inline constexpr std::string_view kModelSelectionOkEvent = "acp:model-selection:ok";
inline constexpr std::string_view kModelSelectionUnconfirmedEvent = "acp:model-selection:unconfirmed";
inline constexpr std::string_view kModelSelectionFailEvent = "acp:model-selection:fail";

// {"agentProduct", "model", "reasoning", "speed"}, an absent reasoning or speed as null.
nlohmann::json log_fields(const domain::SupportedModelConfigurations& selection);

// Debug line `event` with the fields, "subsystem": "acp" and, when given, "confirmation".
void log_debug(logging::MainLog& log, std::string_view event, const nlohmann::json& fields,
               const std::optional<nlohmann::json>& confirmation = std::nullopt);

// A warning "acp:model-selection:unconfirmed" when the confirmation lists values the agent did
// not report ("unconfirmed", not empty).
void warn_if_unconfirmed(logging::MainLog& log, const nlohmann::json& fields, const nlohmann::json& confirmation);

// The error of a failed selection (ModelSelectionFailure; "Model selection failed" for an empty
// message), logged as the warning "acp:model-selection:fail" with the failure's fields as its
// confirmation and the error's text.
agent_client::AgentClientError fail_model_selection(logging::MainLog& log, const ModelSelectionFailure& failure,
                                                    const nlohmann::json& fields);

// The product's selector: the confirmation the agent reported.
core::Result<nlohmann::json, ModelSelectionFailure>
apply_model_selection(agent_client::AcpRpc& rpc, const std::string& session_id, domain::AgentProductName product,
                      const domain::SupportedModelConfigurations& selection);

}  // namespace talvaro::agent_runtimes::model_selection
