#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

// Reading the Host's meeting history. Answers are results, never errors.
class MeetingHistoryQuery {
public:
    virtual ~MeetingHistoryQuery() = default;

    virtual HistoryQueryResult<std::vector<SavedMeetingSummary>> list_meetings() = 0;
    virtual HistoryQueryResult<SavedMeetingDetail> get_meeting(std::int64_t meeting_id) = 0;
    virtual HistoryQueryResult<std::vector<SavedTranscriptEntry>> get_transcript(std::int64_t meeting_id) = 0;
};

// Changing the Host's meeting history.
class MeetingHistoryService {
public:
    virtual ~MeetingHistoryService() = default;

    virtual DeleteMeetingResult delete_meeting(std::int64_t meeting_id) = 0;
    virtual RenameMeetingResult rename_meeting(std::int64_t meeting_id, std::string_view title) = 0;
};

}  // namespace talvaro::meeting_transcript_persistence
