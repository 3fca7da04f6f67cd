#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

// Meeting ids reach the history as the interface sends them. A stored history keeps meetings
// under whole numbers and answers "invalid-request" for text that is none (`read_stored_meeting_id`);
// a history that is not available answers before it reads the id at all.

// The whole decimal number the text is, or none (empty text, signs other than a leading "-",
// anything after the digits, a value beyond 64 bits).
std::optional<std::int64_t> read_stored_meeting_id(std::string_view meeting_id) noexcept;

// Reading the Host's meeting history. Answers are results, never errors.
class MeetingHistoryQuery {
public:
    virtual ~MeetingHistoryQuery() = default;

    virtual HistoryQueryResult<std::vector<SavedMeetingSummary>> list_meetings() = 0;
    virtual HistoryQueryResult<SavedMeetingDetail> get_meeting(std::string_view meeting_id) = 0;
    virtual HistoryQueryResult<std::vector<SavedTranscriptEntry>> get_transcript(std::string_view meeting_id) = 0;
};

// Changing the Host's meeting history.
class MeetingHistoryService {
public:
    virtual ~MeetingHistoryService() = default;

    virtual DeleteMeetingResult delete_meeting(std::string_view meeting_id) = 0;
    virtual RenameMeetingResult rename_meeting(std::string_view meeting_id, std::string_view title) = 0;
};

}  // namespace talvaro::meeting_transcript_persistence
