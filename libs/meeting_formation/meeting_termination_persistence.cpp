/*
 * Records a meeting's leave and remembers the ids that succeeded, so that a repeated close does
 * not record it again. The two set helpers lock for a single operation each and also serve the
 * termination service's set of closed meetings.
 */
#include "meeting_formation/meeting_termination_persistence.hpp"

#include "core/time_format.hpp"

#include <chrono>

namespace talvaro::meeting_formation {

void set_insert(std::mutex& mutex, std::set<std::string, std::less<>>& set, std::string_view meeting_id)
{
    std::lock_guard lock(mutex);
    set.emplace(meeting_id);
}

bool set_contains(std::mutex& mutex, const std::set<std::string, std::less<>>& set, std::string_view meeting_id)
{
    std::lock_guard lock(mutex);
    return set.contains(meeting_id);
}

ActiveMeetingTerminationPersistence::ActiveMeetingTerminationPersistence(
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence)
    : persistence_(std::move(persistence))
{
}

bool ActiveMeetingTerminationPersistence::leave_meeting(const domain::Meeting& meeting, std::string left_at)
{
    // Without a persistence there is nothing to record, which counts as success and lets the close
    // complete.
    if (!persistence_)
        return true;
    auto left = meeting;
    left.updated_at = std::move(left_at);
    return persistence_->leave_meeting(left).has_value();
}

TerminationPersistence::TerminationPersistence(std::shared_ptr<MeetingTerminationPersistence> persistence)
    : persistence_(std::move(persistence))
{
}

bool TerminationPersistence::persist(const domain::Meeting& meeting)
{
    if (set_contains(left_mutex_, left_meetings_, meeting.id))
        return true;
    if (!persistence_->leave_meeting(meeting, core::now_rfc3339_auto_utc()))
        return false;
    // Remembered only after success, so a failed leave is tried again by the next close. The mutex
    // is not held during leave_meeting itself.
    set_insert(left_mutex_, left_meetings_, meeting.id);
    return true;
}

}  // namespace talvaro::meeting_formation
