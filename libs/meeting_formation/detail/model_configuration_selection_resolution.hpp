#pragma once

// The Host's model configuration choices checked against the chosen members: one supported
// configuration per member, in member order.

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/contracts/new_meeting_model_configuration_selection.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "meeting_formation/meeting_formation_error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace talvaro::meeting_formation {

// Without selections every member gets its product's default.
core::Result<std::vector<domain::SupportedModelConfigurations>, MeetingFormationError>
resolve_model_configuration_selections(
    const std::vector<domain::AgentMember>& members,
    const std::optional<std::vector<domain::NewMeetingModelConfigurationSelection>>& selections);

}  // namespace talvaro::meeting_formation
