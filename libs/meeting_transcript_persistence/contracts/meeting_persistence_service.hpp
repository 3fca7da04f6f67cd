/*
 * The interface for managing stored meetings as a whole, from restoring them at start-up to
 * deleting them. Each operation except implementation() answers with a result, so a failure
 * reaches the caller directly. Operations that change a meeting's content mostly hand back its
 * full detail, so no second read is needed.
 */
#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/inputs.hpp"
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

// The stored meetings.
class MeetingPersistenceService {
public:
    virtual ~MeetingPersistenceService() = default;

    virtual PersistenceImplementation implementation() const = 0;
    // The stored meetings to restore at start-up.
    virtual core::Result<std::vector<SavedMeetingDetail>, PersistenceError> initialize() = 0;
    virtual core::Result<SavedMeetingDetail, PersistenceError> create_meeting(const CreateMeetingInput& input) = 0;
    // Takes the live meeting, as leave_meeting does, whereas get_meeting and delete_meeting take
    // the stored number.
    virtual core::Result<SavedMeetingDetail, PersistenceError> update_meeting_title(const domain::Meeting& meeting,
                                                                                    std::string_view title) = 0;
    virtual core::Result<void, PersistenceError> leave_meeting(const domain::Meeting& meeting) = 0;
    // The input names the stored meeting and which of its members were selected.
    virtual core::Result<SavedMeetingDetail, PersistenceError> resume_meeting(const ResumeMeetingInput& input) = 0;
    virtual core::Result<void, PersistenceError> delete_meeting(std::int64_t meeting_id) = 0;
    virtual core::Result<SavedMeetingDetail, PersistenceError> get_meeting(std::int64_t meeting_id) = 0;
    virtual core::Result<std::vector<SavedMeetingSummary>, PersistenceError> list_meetings() = 0;
};

}  // namespace talvaro::meeting_transcript_persistence
