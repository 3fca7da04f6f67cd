/*
 * Declares the service that lists, reads, checks and saves model choices, as an implementation of
 * the persistence contract's interface. The storage is handed in and shared with whoever else
 * holds it. Results are returned by value, so a list already read does not follow later saves.
 */
#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/model_configuration_persistence.hpp"
#include "meeting_transcript_persistence/contracts/model_configuration_service.hpp"

#include <memory>

namespace talvaro::meeting_formation {

namespace persistence = meeting_transcript_persistence;

// Model configurations of meeting members, over the stored-configuration contract. Holds no
// mutable state; any number of calls may run at once.
class DefaultModelConfigurationService final : public persistence::ModelConfigurationService {
public:
    // The pointer must not be null, as the methods that read or save use it unchecked.
    explicit DefaultModelConfigurationService(std::shared_ptr<persistence::ModelConfigurationPersistence> persistence);

    std::map<domain::AgentProductName, persistence::SupportedModelConfigurationOptions>
    get_supported_model_configurations() const override;
    // Failure is told by the result's status, with an empty selection list.
    persistence::GetSelectedModelConfigurationsResult
    get_selected_model_configurations(std::string_view meeting_id) override;
    // Needs no storage, so a choice can be tested before a save, which runs the same test itself.
    bool validate_model_configuration(domain::AgentProductName product,
                                      const domain::SupportedModelConfigurations& configuration) const override;
    core::Result<void, persistence::PersistenceError> save_meeting_member_model_configuration(
        const persistence::SaveMeetingMemberModelConfigurationRequest& request) override;

private:
    std::shared_ptr<persistence::ModelConfigurationPersistence> persistence_;
};

}  // namespace talvaro::meeting_formation
