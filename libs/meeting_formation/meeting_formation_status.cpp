/*
 * Derives what is reported about members and meetings from member statuses alone, without touching
 * the cache or taking a lock.
 */
#include "meeting_formation/meeting_formation_status.hpp"

#include <algorithm>

namespace talvaro::meeting_formation {

domain::MeetingMemberStatusPayload status_payload(const domain::MeetingMember& member)
{
    return domain::meeting_member_status_payload(member, "");
}

domain::MeetingStatus meeting_status_from_members(const domain::Meeting& meeting)
{
    const auto any = [&](domain::MeetingMemberStatus status) {
        return std::any_of(meeting.members.begin(), meeting.members.end(),
                           [&](const domain::MeetingMember& member) { return member.status == status; });
    };
    // The order of the tests is the priority: one joined, one preparing and one failed member give
    // Active. A meeting without members falls through to Blocked.
    if (any(domain::MeetingMemberStatus::Joined))
        return domain::MeetingStatus::Active;
    if (any(domain::MeetingMemberStatus::Preparing))
        return domain::MeetingStatus::Forming;
    return domain::MeetingStatus::Blocked;
}

}  // namespace talvaro::meeting_formation
