/*
 * Closes a meeting in a fixed order: mark it closed in the cache, clear its recall, abandon its
 * sessions, record the leave. The later stages run even when an earlier one fails, and the
 * failures are collected into one error. The id enters closed_meetings_ only after full success,
 * which is what makes a failed close repeatable.
 */
#include "meeting_formation/meeting_termination_service.hpp"

namespace talvaro::meeting_formation {

MeetingTerminationService::MeetingTerminationService(
    std::shared_ptr<domain::MeetingCache> meeting_cache, std::shared_ptr<MeetingFormationService> formation_service,
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> active_meeting_persistence,
    std::shared_ptr<ActiveMeetingRecall> recall)
    : MeetingTerminationService(
          std::move(meeting_cache), std::move(formation_service),
          std::make_shared<ActiveMeetingTerminationPersistence>(std::move(active_meeting_persistence)),
          std::move(recall))
{
}

MeetingTerminationService::MeetingTerminationService(
    std::shared_ptr<domain::MeetingCache> meeting_cache, std::shared_ptr<MeetingFormationService> formation_service,
    std::shared_ptr<MeetingTerminationPersistence> termination_persistence, std::shared_ptr<ActiveMeetingRecall> recall)
    : meeting_cache_(std::move(meeting_cache)), formation_service_(std::move(formation_service)),
      recall_(std::move(recall)), termination_persistence_(std::move(termination_persistence))
{
}

core::Result<void, domain::MeetingTerminationError>
MeetingTerminationService::close_meeting(std::string_view meeting_id)
{
    if (set_contains(closed_mutex_, closed_meetings_, meeting_id))
        return {};
    auto meeting = meeting_cache_->with_meetings([&](domain::MeetingCache::Meetings& meetings) {
        std::optional<domain::Meeting> copy;
        auto found = meetings.find(std::string(meeting_id));
        if (found == meetings.end())
            return copy;
        // Must come before abandon_meeting: a preparation that finishes from now on finds the
        // meeting closed in record_outcome and releases its session. The copy taken under the same
        // lock lets the slow steps run without it.
        found->second.status = domain::MeetingStatus::Closed;
        copy = found->second;
        return copy;
    });
    // An unknown meeting counts as closed successfully, but its id is not remembered.
    if (!meeting)
        return {};
    recall_->clear(meeting_id);

    domain::MeetingTerminationError error;
    error.member_ids = formation_service_->abandon_meeting(*meeting);
    if (!error.member_ids.empty())
        error.failed_stages.push_back(domain::MeetingTerminationStage::AgentSessions);
    // Tried even if sessions failed to stop. If the sessions fail and this succeeds, the next
    // close abandons the sessions again while persist returns true at once from its own set.
    if (!termination_persistence_.persist(*meeting))
        error.failed_stages.push_back(domain::MeetingTerminationStage::Persistence);
    if (!error.failed_stages.empty())
        return std::unexpected(std::move(error));
    set_insert(closed_mutex_, closed_meetings_, meeting_id);
    return {};
}

}  // namespace talvaro::meeting_formation
