#pragma once

// Closing a meeting for good: closed in the cache, its recall dropped, every member's session
// stopped and released (preparations in flight included), and its leave recorded. A close that
// partly failed can be repeated; one that succeeded makes later closes no-ops. Two overlapping
// closes of one meeting both run every step.

#include "core/result.hpp"
#include "domain/contracts/meeting_termination_error.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "meeting_formation/active_meeting_recall.hpp"
#include "meeting_formation/meeting_formation_service.hpp"
#include "meeting_formation/meeting_termination_persistence.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace talvaro::meeting_formation {

class MeetingTerminationOperations {
public:
    virtual ~MeetingTerminationOperations() = default;
    virtual core::Result<void, domain::MeetingTerminationError> close_meeting(std::string_view meeting_id) = 0;
};

class MeetingTerminationService final : public MeetingTerminationOperations {
public:
    MeetingTerminationService(
        std::shared_ptr<domain::MeetingCache> meeting_cache, std::shared_ptr<MeetingFormationService> formation_service,
        std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> active_meeting_persistence,
        std::shared_ptr<ActiveMeetingRecall> recall);
    // With a leave recording of the caller's (tests).
    MeetingTerminationService(std::shared_ptr<domain::MeetingCache> meeting_cache,
                              std::shared_ptr<MeetingFormationService> formation_service,
                              std::shared_ptr<MeetingTerminationPersistence> termination_persistence,
                              std::shared_ptr<ActiveMeetingRecall> recall);

    core::Result<void, domain::MeetingTerminationError> close_meeting(std::string_view meeting_id) override;

private:
    std::shared_ptr<domain::MeetingCache> meeting_cache_;
    std::shared_ptr<MeetingFormationService> formation_service_;
    std::shared_ptr<ActiveMeetingRecall> recall_;
    TerminationPersistence termination_persistence_;
    std::mutex closed_mutex_;
    std::set<std::string, std::less<>> closed_meetings_;
};

}  // namespace talvaro::meeting_formation
