#pragma once

#include "domain/meeting/meeting.hpp"

#include <string>
#include <string_view>

namespace talvaro::domain {

enum class PromptType { MeetingSetup, HostMessage, FloorAssignment, RouterBroadcast, Interrupt, Close };

// "MEETING_SETUP", "HOST_MESSAGE", ...
std::string_view display_text(PromptType type);

// The header of a live message, the private app-control policy, then the body when not empty.
// Every input is inserted byte for byte. `recipient` may be null.
std::string build_discussion_message(const Meeting& meeting, PromptType prompt_type, std::string_view sender,
                                     std::string_view floor_assignment, std::string_view body,
                                     const MeetingMember* recipient);

}  // namespace talvaro::domain
