/*
 * The interface for listing, checking, reading and saving the model configurations of meeting
 * members. Listing and validating are const and need no meeting, while selections are read by
 * meeting id and saved by agent meeting member id.
 */
#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/inputs.hpp"
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <map>
#include <string_view>

namespace talvaro::meeting_transcript_persistence {

// What the interface asks about the model configurations of meeting members.
class ModelConfigurationService {
public:
    virtual ~ModelConfigurationService() = default;

    // One entry per agent product, ordered by product.
    virtual std::map<domain::AgentProductName, SupportedModelConfigurationOptions>
    get_supported_model_configurations() const = 0;
    // Returns no Result: failures are told by the status inside the answer, so check it before
    // using the selections.
    virtual GetSelectedModelConfigurationsResult get_selected_model_configurations(std::string_view meeting_id) = 0;
    virtual bool validate_model_configuration(domain::AgentProductName product,
                                              const domain::SupportedModelConfigurations& configuration) const = 0;
    virtual core::Result<void, PersistenceError>
    save_meeting_member_model_configuration(const SaveMeetingMemberModelConfigurationRequest& request) = 0;
};

}  // namespace talvaro::meeting_transcript_persistence
