#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"
#include "meeting_transcript_persistence/contracts/meeting_history.hpp"
#include "meeting_transcript_persistence/contracts/meeting_persistence_service.hpp"
#include "meeting_transcript_persistence/contracts/model_configuration_persistence.hpp"
#include "meeting_transcript_persistence/contracts/transcript_persistence_service.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace talvaro::meeting_transcript_persistence {

struct MeetingPersistenceServices {
    std::shared_ptr<ActiveMeetingPersistence> active_meeting_persistence;
    std::shared_ptr<MeetingHistoryQuery> meeting_history_query;
    std::shared_ptr<MeetingHistoryService> meeting_history_service;
    std::shared_ptr<ModelConfigurationPersistence> model_configuration_persistence;
    std::shared_ptr<MeetingPersistenceService> meeting_persistence_service;
    std::shared_ptr<TranscriptPersistenceService> transcript_persistence_service;
};

struct MeetingPersistenceCreationError {
    std::string message;
    std::string display() const { return message; }
};

// Composes this build's six services. The start-up time is what a storing implementation would
// stamp new records with; this build has no use for it. Never fails in this build.
core::Result<MeetingPersistenceServices, MeetingPersistenceCreationError>
create_meeting_persistence(std::string_view started_at = {});

}  // namespace talvaro::meeting_transcript_persistence
