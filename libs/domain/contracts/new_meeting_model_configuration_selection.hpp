/*
 * Declares the choice of a model configuration for a member of a new meeting, and the readers that
 * take it from JSON.
 */
#pragma once

#include "core/result.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::domain {

// The configuration the Host chose for one member of a new meeting.
struct NewMeetingModelConfigurationSelection {
    // Any string is accepted; the readers do not check it against a list of members.
    std::string agent_member_id;
    SupportedModelConfigurations model_configuration;
    bool operator==(const NewMeetingModelConfigurationSelection&) const = default;
};

// Needs an object with both keys.
ReadResult<NewMeetingModelConfigurationSelection>
read_new_meeting_model_configuration_selection(const nlohmann::json& value);
ReadResult<NewMeetingModelConfigurationSelection>
read_new_meeting_model_configuration_selection_text(std::string_view text);
// Order is kept, and two entries for the same member both stay.
ReadResult<std::vector<NewMeetingModelConfigurationSelection>>
read_new_meeting_model_configuration_selections(const nlohmann::json& value);

}  // namespace talvaro::domain
