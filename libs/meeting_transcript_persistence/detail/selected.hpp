#pragma once

#include "meeting_transcript_persistence/detail/disabled_services.hpp"

// The implementation this build is made with.
namespace talvaro::meeting_transcript_persistence::selected {

using ActiveMeetingPersistenceImpl = DisabledActiveMeetingPersistence;
using MeetingHistoryQueryImpl = DisabledMeetingHistoryQuery;
using MeetingHistoryServiceImpl = DisabledMeetingHistoryService;
using ModelConfigurationPersistenceImpl = DisabledModelConfigurationPersistence;
using MeetingPersistenceServiceImpl = DisabledMeetingPersistenceService;
using TranscriptPersistenceServiceImpl = DisabledTranscriptPersistenceService;

}  // namespace talvaro::meeting_transcript_persistence::selected
