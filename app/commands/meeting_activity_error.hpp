#pragma once

#include <string>
#include <string_view>

namespace talvaro::commands {

inline constexpr std::string_view kWaitForActivityMessage = "Wait until the current activity finishes.";

// Why a command could not act on a running meeting: another activity holds it, or the member it
// names is not in it.
struct MeetingActivityError {
    enum class Kind { ActivityRunning, UnknownMember };

    Kind kind = Kind::ActivityRunning;
    std::string member_id;  // the id asked for (UnknownMember)

    static MeetingActivityError activity_running() { return {Kind::ActivityRunning, {}}; }
    static MeetingActivityError unknown_member(std::string_view member_id)
    {
        return {Kind::UnknownMember, std::string(member_id)};
    }

    // kWaitForActivityMessage, or "Unknown member: " and the id.
    std::string display() const;
};

}  // namespace talvaro::commands
