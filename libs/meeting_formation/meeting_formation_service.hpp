#pragma once

// The per-meeting and per-member work behind the formation router, shared by meeting
// termination and member rejoin. One instance serves every meeting; calls run concurrently.

#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/meeting/meeting_recall_markdown.hpp"

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::meeting_formation {

class MeetingFormationService {
public:
    virtual ~MeetingFormationService() = default;

    virtual core::Result<void, agent_client::AgentClientError> begin_meeting(std::string_view meeting_id) = 0;
    // Undoes begin_meeting.
    virtual void cancel_meeting_start(std::string_view meeting_id) = 0;
    virtual core::Result<std::vector<std::string>, agent_client::AgentClientError>
    shared_directories_for_meeting(std::string_view meeting_id) = 0;
    virtual core::Result<void, agent_client::AgentClientError>
    begin_resumed_meeting(std::string_view meeting_id, const std::vector<std::string>& directories) = 0;
    // The member joined, with its agent session id. A stop request on `stop` stops the member's
    // client so that the preparation returns.
    virtual core::Result<domain::MeetingMember, agent_client::AgentClientError>
    prepare_member(const domain::Meeting& meeting, const domain::MeetingMember& member, std::stop_token stop) = 0;
    virtual core::Result<domain::MeetingMember, agent_client::AgentClientError>
    prepare_member_with_recall(const domain::Meeting& meeting, const domain::MeetingMember& member,
                               std::vector<domain::MeetingRecallEntry> recall_entries, std::stop_token stop) = 0;
    // Stops and forgets the member's agent session; a member without one succeeds at once.
    virtual core::Result<void, agent_client::AgentClientError> release_member(const domain::MeetingMember& member) = 0;
    // Stops everything still running for the meeting. Gives the ids of the members whose session
    // could not be stopped, sorted and without repeats.
    virtual std::vector<std::string> abandon_meeting(const domain::Meeting& meeting) = 0;
};

}  // namespace talvaro::meeting_formation
