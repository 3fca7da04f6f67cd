#pragma once

#include "core/result.hpp"
#include "domain/contracts/agent_meeting_member_name_and_product.hpp"
#include "meeting_transcript_persistence/contracts/inputs.hpp"
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvaro::meeting_transcript_persistence {

// The stored model configurations of meeting members.
class ModelConfigurationPersistence {
public:
    virtual ~ModelConfigurationPersistence() = default;

    // The stored meeting of a live meeting id; none when it is not stored.
    virtual core::Result<std::optional<StoredModelConfigurationMeeting>, PersistenceError>
    get_meeting(std::string_view meeting_id) = 0;
    virtual core::Result<std::optional<domain::AgentMeetingMemberNameAndProduct>, PersistenceError>
    find_agent_meeting_member(std::int64_t agent_meeting_member_id) = 0;
    virtual core::Result<void, PersistenceError>
    save_meeting_member_model_configuration(const SaveMeetingMemberModelConfigurationRequest& request) = 0;
};

}  // namespace talvaro::meeting_transcript_persistence
