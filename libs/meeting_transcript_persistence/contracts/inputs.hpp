#pragma once

#include "domain/meeting/meeting.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

// What a storing implementation would be handed; this build's implementation drops them unread.

struct CreateMeetingInput {
    std::string title;
    std::string started_at;
    std::vector<std::int64_t> agent_meeting_member_ids;
    std::vector<std::string> shared_directories;
};

struct ResumeMeetingInput {
    std::int64_t meeting_id = 0;
    std::vector<std::int64_t> selected_meeting_member_ids;
};

struct AppendTranscriptEntryInput {
    std::int64_t meeting_id = 0;
    std::optional<std::int64_t> meeting_member_id;
    domain::TranscriptEntryType entry_type = domain::TranscriptEntryType::HostMessage;
    domain::TranscriptEntrySpeakerType speaker_type = domain::TranscriptEntrySpeakerType::Host;
    std::string content;
    std::string started_at;
};

// A stored agent meeting member's new model configuration.
struct SaveMeetingMemberModelConfigurationRequest {
    std::int64_t agent_meeting_member_id = 0;
    domain::SupportedModelConfigurations model_configuration;
};

}  // namespace talvaro::meeting_transcript_persistence
