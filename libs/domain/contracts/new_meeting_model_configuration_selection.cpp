/*
 * Reads the model configurations chosen for a new meeting from JSON, either one selection or an
 * array of them. The array reader runs the single reader on each element in turn.
 */
#include "domain/contracts/new_meeting_model_configuration_selection.hpp"

#include "domain/detail/record_field_reader.hpp"

#include <array>

namespace talvaro::domain {

namespace {
// The reader takes index 0 as the member's id and index 1 as the configuration.
constexpr std::array<detail::RecordField, 2> kNewSelectionFields{
    {{"agentMemberId", true}, {"modelConfiguration", true}}};
}

ReadResult<NewMeetingModelConfigurationSelection>
read_new_meeting_model_configuration_selection(const nlohmann::json& value)
{
    auto fields =
        TRY(detail::object_fields(value, "struct NewMeetingModelConfigurationSelection", kNewSelectionFields));
    NewMeetingModelConfigurationSelection out;
    out.agent_member_id = TRY(detail::read_field_string(*fields[0]));
    out.model_configuration = TRY(read_supported_model_configurations(*fields[1]));
    return out;
}

ReadResult<NewMeetingModelConfigurationSelection>
read_new_meeting_model_configuration_selection_text(std::string_view text)
{
    return detail::read_text<NewMeetingModelConfigurationSelection>(text,
                                                                    read_new_meeting_model_configuration_selection);
}

ReadResult<std::vector<NewMeetingModelConfigurationSelection>>
read_new_meeting_model_configuration_selections(const nlohmann::json& value)
{
    // An empty array passes and gives an empty list, while null is refused as not being a
    // sequence.
    if (!value.is_array())
        return std::unexpected(detail::invalid_type(value, "a sequence"));
    std::vector<NewMeetingModelConfigurationSelection> out;
    // The first bad element ends the read with its own error, and the selections read before it
    // are not returned.
    for (const auto& element : value)
        out.push_back(TRY(read_new_meeting_model_configuration_selection(element)));
    return out;
}

}  // namespace talvaro::domain
