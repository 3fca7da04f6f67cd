#pragma once

#include "domain/meeting/meeting.hpp"

#include <optional>
#include <string>
#include <vector>

namespace talvaro::domain {

struct MeetingMemberInitialPromptInput {
    std::string meeting_id;
    MeetingMember member;
    std::vector<MeetingMember> members;  // the meeting's members in stored order
    std::optional<std::string> subject;
};

// The standing instructions a member's agent session starts with (no trailing line feed).
std::string build_meeting_member_initial_prompt(const MeetingMemberInitialPromptInput& input);

// The private app-control policy carried by the initial prompt and every live message.
std::string prompt_protocol_policy();

}  // namespace talvaro::domain
