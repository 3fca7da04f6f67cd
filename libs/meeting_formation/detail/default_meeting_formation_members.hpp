#pragma once

// How a member's record changes around its preparation.

#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "meeting_formation/meeting_formation_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::meeting_formation {

inline constexpr std::string_view kAgentProductRequiredMessage = "Agent product is required for model selection";

// A given selection unchanged; otherwise the default of the member's product.
core::Result<domain::SupportedModelConfigurations, MeetingFormationError>
configuration_for(const domain::AgentMember& agent_member,
                  const std::optional<domain::SupportedModelConfigurations>& selection);
// A member joining a running meeting: numbered after the meeting's current members, available.
core::Result<domain::MeetingMember, MeetingFormationError>
create_added_meeting_member(const domain::Meeting& meeting, const domain::AgentMember& agent_member,
                            const std::optional<domain::SupportedModelConfigurations>& selection);

// The member's status, error code and message from the error's code; updated now.
void mark_member_failed(domain::MeetingMember& member, const agent_client::AgentClientError& error);
// The cached member becomes the prepared one, joined and updated at the same instant.
void mark_member_prepared(domain::MeetingMember& member, domain::MeetingMember prepared);

// Now as "2025-01-02T03:04:05.678Z".
std::string member_stamp_now();

}  // namespace talvaro::meeting_formation
