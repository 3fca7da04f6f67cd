#pragma once

// Grok takes its model and reasoning effort through "session/set_model"; the change counts only
// when both the answer and the model-change notification that follows it name the model.

#include "agent_client/acp/json_rpc/acp_rpc.hpp"
#include "agent_runtimes/model_selection/detail/model_selection_failure.hpp"
#include "core/result.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::model_selection {

// The selection's reasoning level, or "Grok effort is required".
core::Result<std::string, ModelSelectionFailure> required_effort(const domain::SupportedModelConfigurations& selection);

// "Mismatched Grok <label> confirmation" with the reported values as its fields.
ModelSelectionFailure mismatch(std::string_view label, nlohmann::json fields);

// The fields with "unconfirmed": ["reasoning"] added: the agent did not report the level.
nlohmann::json mark_unreported_effort(nlohmann::json fields);

// The reported values {"notificationModel", "notificationReasoning", "responseModel"} (null where
// missing) when the answer's "/_meta/model/Ok" and the notification's "/update/model_id" are the
// model id and its "/update/reasoning_effort" is the effort or missing; else a mismatch naming
// the first value that differs.
core::Result<nlohmann::json, ModelSelectionFailure>
confirm_grok_selection(const agent_client::ModelChange& answer, std::string_view model_id, std::string_view effort);

// The provider's model id of the selection (its fast model for a fast selection) with the
// reasoning level, confirmed by confirm_grok_selection.
core::Result<nlohmann::json, ModelSelectionFailure>
select_grok_model(agent_client::AcpRpc& rpc, const std::string& session_id,
                  const domain::SupportedModelConfigurations& selection);

}  // namespace talvaro::agent_runtimes::model_selection
