/*
 * Renders an activity refusal as text, adding the requested id only when the member is unknown.
 */
#include "commands/meeting_activity_error.hpp"

namespace talvaro::commands {

std::string MeetingActivityError::display() const
{
    switch (kind) {
    case Kind::ActivityRunning: return std::string(kWaitForActivityMessage);
    case Kind::UnknownMember: return "Unknown member: " + member_id;
    }
    return {};
}

}  // namespace talvaro::commands
