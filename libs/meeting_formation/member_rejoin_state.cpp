/*
 * The steps of a rejoin that touch the cached meetings, with each check and the change it guards
 * made inside one with_meetings callback, so both see the same state. reserve comes first and
 * hands out a copy of the meeting; reset edits that copy and stores the member through replace.
 * The cached meeting may change or close between these calls, so replace looks it up again and
 * does not rely on the copy. reserve and reset refuse with a message and an error kind, whereas
 * replace returns nothing.
 */
#include "meeting_formation/member_rejoin_state.hpp"

#include "meeting_formation/detail/default_meeting_formation_members.hpp"
#include "meeting_formation/meeting_formation_status.hpp"

#include <algorithm>

namespace talvaro::meeting_formation::member_rejoin_state {

namespace {

// Takes a const or a mutable list and gives the first match, or end() when no member has the id,
// so compare with end() before use.
template <class Members>
auto find_member(Members& members, std::string_view member_id)
{
    return std::find_if(members.begin(), members.end(),
                        [&](const domain::MeetingMember& member) { return member.id == member_id; });
}

// Converts to a core::Result of whichever value type the caller returns, so reserve and reset can
// share it.
std::unexpected<MeetingFormationError> fail(std::string_view message, MeetingFormationErrorKind kind)
{
    return std::unexpected(MeetingFormationError(std::string(message), kind));
}

}  // namespace

core::Result<RejoinReservation, MeetingFormationError> reserve(domain::MeetingCache& cache, std::string_view meeting_id,
                                                               std::string_view member_id)
{
    return cache.with_meetings(
        [&](domain::MeetingCache::Meetings& meetings) -> core::Result<RejoinReservation, MeetingFormationError> {
            auto found = meetings.find(std::string(meeting_id));
            if (found == meetings.end() || found->second.status == domain::MeetingStatus::Closed)
                return fail(kMeetingNoLongerOpenMessage, MeetingFormationErrorKind::MeetingNotOpen);
            auto& meeting = found->second;
            // One preparing member blocks a rejoin for the whole meeting, so a second rejoin is
            // refused while the first still prepares. As this test precedes the lookup, an unknown
            // id in a busy meeting gives MemberBusy and not MemberNotFound.
            if (std::any_of(meeting.members.begin(), meeting.members.end(), [](const domain::MeetingMember& member) {
                    return member.status == domain::MeetingMemberStatus::Preparing;
                }))
                return fail(kWaitForActivityMessage, MeetingFormationErrorKind::MemberBusy);
            auto member = find_member(meeting.members, member_id);
            if (member == meeting.members.end())
                return fail(kMeetingMemberNotFoundMessage, MeetingFormationErrorKind::MemberNotFound);
            RejoinReservation reservation;
            // Copied before the change, as the next lines overwrite the member's state and its
            // last error.
            reservation.previous = *member;
            domain::reserve_member_for_rejoin(*member);
            member->error_code.reset();
            member->error_message.reset();
            member->updated_at = member_stamp_now();
            // Copied last, so that the caller's meeting shows the member as reserved.
            reservation.meeting = meeting;
            return reservation;
        });
}

std::optional<domain::MeetingMember> replace(domain::MeetingCache& cache, domain::MeetingMember member)
{
    return cache.with_meetings([&](domain::MeetingCache::Meetings& meetings) -> std::optional<domain::MeetingMember> {
        auto found = meetings.find(member.meeting_id);
        if (found == meetings.end() || found->second.status == domain::MeetingStatus::Closed)
            return std::nullopt;
        auto& meeting = found->second;
        auto cached = find_member(meeting.members, member.id);
        if (cached == meeting.members.end())
            return std::nullopt;
        // Stamped before the store, so the cached record and the returned one carry the same time.
        member.updated_at = member_stamp_now();
        *cached = member;
        // Computed from the member list, so the new record has to be in place first.
        meeting.status = meeting_status_from_members(meeting);
        return member;
    });
}

core::Result<std::size_t, MeetingFormationError> reset(domain::MeetingCache& cache, domain::Meeting& meeting,
                                                       std::string_view member_id, domain::AgentAuthMethod auth_method)
{
    auto member = find_member(meeting.members, member_id);
    if (member == meeting.members.end())
        return fail(kMeetingMemberNotFoundMessage, MeetingFormationErrorKind::MemberNotFound);
    // The caller's copy is changed before the cache is asked, so it stays changed even when the
    // call fails with ClosedWhileRejoining.
    member->agent_member.auth_method = auth_method;
    member->agent_session_id.reset();
    if (!replace(cache, *member))
        return fail(kClosedWhileRejoiningMessage, MeetingFormationErrorKind::ClosedWhileRejoining);
    // A position in the copy's own list, good until that list is reordered or shortened: the
    // second of three members gives 1.
    return static_cast<std::size_t>(member - meeting.members.begin());
}

}  // namespace talvaro::meeting_formation::member_rejoin_state
