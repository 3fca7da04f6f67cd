#pragma once

// Bringing a member back into a running meeting: its old session released, its sign-in method
// perhaps changed, and a new session prepared that is given the meeting's recall so far.

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/contracts/meeting_member_status_payload.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "logging/main_log.hpp"
#include "meeting_formation/active_meeting_recall.hpp"
#include "meeting_formation/meeting_formation_service.hpp"
#include "meeting_formation/meeting_formation_status.hpp"
#include "meeting_formation/member_rejoin_state.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace talvaro::meeting_formation {

class MemberRejoinService {
public:
    MemberRejoinService(std::shared_ptr<MeetingFormationService> formation_service,
                        std::shared_ptr<domain::MeetingCache> meeting_cache,
                        std::shared_ptr<ActiveMeetingRecall> recall, std::shared_ptr<logging::MainLog> log);

    // The member's final status; its first report (preparing) goes to `status_callback` before
    // the old session is released. A failed preparation is a status, not an error.
    core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError>
    rejoin_member(std::string_view meeting_id, std::string_view member_id, domain::AgentAuthMethod auth_method,
                  std::shared_ptr<const MemberStatusListener> status_callback);

    core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError>
    restart_member(domain::Meeting meeting, std::string_view member_id, domain::AgentAuthMethod auth_method,
                   const std::shared_ptr<const MemberStatusListener>& status_callback);
    core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError> rejoined_status(std::string_view meeting_id,
                                                                                            std::string_view member_id);
    void report_release_failure(domain::MeetingMember member, std::string message,
                                std::shared_ptr<const MemberStatusListener> status_callback);

private:
    std::shared_ptr<MeetingFormationService> formation_service_;
    std::shared_ptr<domain::MeetingCache> meeting_cache_;
    std::shared_ptr<ActiveMeetingRecall> recall_;
    std::shared_ptr<logging::MainLog> log_;
};

}  // namespace talvaro::meeting_formation
