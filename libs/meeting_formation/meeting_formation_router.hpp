#pragma once

// The facade through which the interface's commands form meetings.

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/contracts/new_meeting_model_configuration_selection.hpp"
#include "domain/meeting/meeting.hpp"
#include "meeting_formation/meeting_formation_error.hpp"
#include "meeting_formation/meeting_formation_status.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::meeting_formation {

// The answer to a creation whose background preparation could not be started: the runner is
// shutting down, as the command dispatcher says of a task it refuses.
inline constexpr std::string_view kPreparationRefusedMessage = "the application is shutting down";

class MeetingFormationRouter {
public:
    virtual ~MeetingFormationRouter() = default;

    // The meeting shell (forming, every member preparing), at once; the members are prepared in
    // the background and each outcome is reported to the listener while the meeting is open.
    virtual core::Result<domain::Meeting, MeetingFormationError>
    create_meeting(std::optional<std::string> subject, std::vector<domain::AgentMember> members,
                   std::optional<std::vector<domain::NewMeetingModelConfigurationSelection>> selections,
                   std::shared_ptr<const MemberStatusListener> member_status_listener) = 0;
    // The new member after its preparation; a failed preparation is carried in its status.
    virtual core::Result<domain::MeetingMember, MeetingFormationError>
    add_member(std::string_view meeting_id, domain::AgentMember agent_member,
               std::optional<domain::SupportedModelConfigurations> selection) = 0;
    virtual core::Result<void, MeetingFormationError> release_member(const domain::MeetingMember& member) = 0;
    virtual std::optional<domain::Meeting> get_meeting(std::string_view meeting_id) = 0;
};

}  // namespace talvaro::meeting_formation
