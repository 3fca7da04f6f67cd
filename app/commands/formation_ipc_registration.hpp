#pragma once

// create_meeting: the meeting shell at once; the members' status reports, which the formation
// service makes in the background, become "meeting-member-status-event", and a member that failed
// to join is handed to the meeting persistence.

#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "core/task_runner.hpp"
#include "domain/contracts/meeting_member_status_payload.hpp"
#include "meeting_formation/meeting_formation_router.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace talvaro::commands {

inline constexpr std::string_view kMeetingFormationUnavailable = "Meeting Formation is unavailable.";
// The speaker of a failure whose member the meeting no longer lists.
inline constexpr std::string_view kUnlistedMemberName = "Meeting member";

struct MeetingFormationCommandState {
    std::shared_ptr<meeting_formation::MeetingFormationRouter> router;  // none: formation could not be built
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence;
};

// The failure record of a member that could not join, or none for a preparing, available or
// joined member.
std::optional<meeting_transcript_persistence::MemberFailure>
member_failure(const domain::MeetingMemberStatusPayload& payload, meeting_formation::MeetingFormationRouter& router);

// create_meeting. The persistence calls of the status reports run as detached tasks of `tasks`.
void bind_meeting_formation_commands(CommandDispatcher& dispatcher,
                                     std::shared_ptr<const MeetingFormationCommandState> state, EventEmitter events,
                                     std::shared_ptr<core::TaskRunner> tasks);

}  // namespace talvaro::commands
