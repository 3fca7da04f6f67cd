/*
 * Brings one member of a cached meeting back by releasing its old session and preparing it again
 * with the meeting's recall. rejoin_member reserves the member, reports its status and releases
 * the session; restart_member resets it and runs the preparation; rejoined_status reads the result
 * back from the cache. The whole path runs on the calling thread, and the meeting may be closed at
 * points in between, so the cache is consulted again at the end.
 */
#include "meeting_formation/member_rejoin_service.hpp"

#include "meeting_formation/detail/meeting_preparation.hpp"

#include <algorithm>

namespace talvaro::meeting_formation {

MemberRejoinService::MemberRejoinService(std::shared_ptr<MeetingFormationService> formation_service,
                                         std::shared_ptr<domain::MeetingCache> meeting_cache,
                                         std::shared_ptr<ActiveMeetingRecall> recall,
                                         std::shared_ptr<logging::MainLog> log)
    : formation_service_(std::move(formation_service)), meeting_cache_(std::move(meeting_cache)),
      recall_(std::move(recall)), log_(logging::require_log(std::move(log), "MemberRejoinService"))
{
}

core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError>
MemberRejoinService::rejoin_member(std::string_view meeting_id, std::string_view member_id,
                                   domain::AgentAuthMethod auth_method,
                                   std::shared_ptr<const MemberStatusListener> status_callback)
{
    auto reservation = TRY(member_rejoin_state::reserve(*meeting_cache_, meeting_id, member_id));
    const auto& members = reservation.meeting.members;
    auto reserved = std::find_if(members.begin(), members.end(),
                                 [&](const domain::MeetingMember& member) { return member.id == member_id; });
    // The listener hears the reserved member's status before the release starts, since release and
    // preparation can take a while.
    if (reserved != members.end() && status_callback)
        (*status_callback)(status_payload(*reserved));

    // The old session must be gone before a new one is prepared; if the release fails, the rejoin
    // ends here and the member is reported as SessionFailed.
    if (auto released = formation_service_->release_member(reservation.previous); !released) {
        // The error's text is passed on before the error itself is moved into the result.
        report_release_failure(reservation.previous, released.error().display(), std::move(status_callback));
        return std::unexpected(MeetingFormationError::session(std::move(released.error())));
    }
    return restart_member(std::move(reservation.meeting), member_id, auth_method, status_callback);
}

core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError>
MemberRejoinService::restart_member(domain::Meeting meeting, std::string_view member_id,
                                    domain::AgentAuthMethod auth_method,
                                    const std::shared_ptr<const MemberStatusListener>& status_callback)
{
    // The index must fit this `meeting`, because the preparation reads the member from it with
    // at() and writes the outcome at the same position in the cache.
    const auto index = TRY(member_rejoin_state::reset(*meeting_cache_, meeting, member_id, auth_method));
    auto entries = recall_->entries(meeting.id);
    // No stop token is passed, so the default one applies, which can never receive a stop request.
    // The outcome comes back through the cache, not as a return value.
    prepare_member_with_recall(meeting, index, std::move(entries),
                               PreparationHandles{formation_service_, meeting_cache_, status_callback, log_});
    return rejoined_status(meeting.id, member_id);
}

// A failed preparation is still a successful result here: the failure travels in the payload's
// member status. Errors are left for a meeting that is closed or gone and for a member no longer
// in it.
core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError>
MemberRejoinService::rejoined_status(std::string_view meeting_id, std::string_view member_id)
{
    return meeting_cache_->with_meetings(
        [&](domain::MeetingCache::Meetings& meetings)
            -> core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError> {
            auto found = meetings.find(std::string(meeting_id));
            if (found == meetings.end() || found->second.status == domain::MeetingStatus::Closed)
                return std::unexpected(MeetingFormationError(std::string(kClosedWhileRejoiningMessage),
                                                             MeetingFormationErrorKind::ClosedWhileRejoining));
            auto& meeting = found->second;
            // The preparation changed only the member, so the meeting's status is brought up to
            // date here under the same lock as the closed check. A Blocked meeting whose member
            // has just joined becomes Active.
            meeting.status = meeting_status_from_members(meeting);
            for (const auto& member : meeting.members)
                if (member.id == member_id)
                    return status_payload(member);
            return std::unexpected(MeetingFormationError(std::string(kMeetingMemberNotFoundMessage),
                                                         MeetingFormationErrorKind::MemberNotFound));
        });
}

// Works on its own copy of the member, whose session id is cleared and whose error text becomes
// the release error's message.
void MemberRejoinService::report_release_failure(domain::MeetingMember member, std::string message,
                                                 std::shared_ptr<const MemberStatusListener> status_callback)
{
    member.agent_session_id.reset();
    member.status = domain::MeetingMemberStatus::SessionFailed;
    member.error_code = domain::MeetingMemberErrorCode::SessionFailed;
    member.error_message = std::move(message);
    // The listener is told only if the cache took the change, and it gets the stored member rather
    // than the local copy.
    if (auto stored = member_rejoin_state::replace(*meeting_cache_, std::move(member)); stored && status_callback)
        (*status_callback)(status_payload(*stored));
}

}  // namespace talvaro::meeting_formation
