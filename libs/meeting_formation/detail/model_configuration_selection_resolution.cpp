/*
 * Turns optional per-member choices into a list of configurations that runs parallel to the
 * members, as create_meeting_shell expects. Choices are first indexed by member id, then taken out
 * one by one in member order, and the first broken rule ends the work with an
 * InvalidModelSelection error. Defaults pass through the same checks as given choices.
 */
#include "meeting_formation/detail/model_configuration_selection_resolution.hpp"

#include <map>

namespace talvaro::meeting_formation {

namespace {

constexpr std::string_view kProductRequired = "Agent product is required for model selection";
constexpr std::string_view kInvalidSelections = "Invalid model configuration selections";
constexpr std::string_view kDuplicate = "Duplicate model configuration";
constexpr std::string_view kMissing = "Missing model configuration selection";
constexpr std::string_view kUnsupported = "Unsupported model configuration selection";
constexpr std::string_view kUnmatched = "Unmatched model configuration selection";

std::unexpected<MeetingFormationError> fail(std::string_view message)
{
    return std::unexpected(
        MeetingFormationError(std::string(message), MeetingFormationErrorKind::InvalidModelSelection));
}

}  // namespace

core::Result<std::vector<domain::SupportedModelConfigurations>, MeetingFormationError>
resolve_model_configuration_selections(
    const std::vector<domain::AgentMember>& members,
    const std::optional<std::vector<domain::NewMeetingModelConfigurationSelection>>& given)
{
    std::vector<domain::NewMeetingModelConfigurationSelection> selections;
    // An absent list and an empty one differ: absent means defaults, while an empty list is
    // accepted only for an empty member list.
    if (given) {
        selections = *given;
    } else {
        for (const auto& member : members) {
            if (!member.agent_type.product)
                return fail(kProductRequired);
            selections.push_back({member.id, domain::default_model_configuration(member.agent_type.product->name)});
        }
    }

    std::map<std::string, domain::SupportedModelConfigurations> by_member;
    if (selections.empty()) {
        if (!members.empty())
            return fail(kInvalidSelections);
    } else {
        // emplace keeps the first entry and reports a repeated member id, so a second choice for
        // one member is refused rather than overwriting the first.
        for (const auto& selection : selections)
            if (!by_member.emplace(selection.agent_member_id, selection.model_configuration).second)
                return fail(kDuplicate);
        // Equal counts do not prove a match: members A and B with choices for A and C pass here,
        // and B then fails below with kMissing.
        if (by_member.size() != members.size())
            return fail(kInvalidSelections);
    }

    std::vector<domain::SupportedModelConfigurations> resolved;
    resolved.reserve(members.size());
    for (const auto& member : members) {
        auto found = by_member.find(member.id);
        if (found == by_member.end())
            return fail(kMissing);
        // Moved out before the erase destroys the entry. Erasing lets each choice serve one
        // member, so a second member with the same id fails with kMissing.
        auto configuration = std::move(found->second);
        by_member.erase(found);
        if (!member.agent_type.product)
            return fail(kMissing);
        // The choice must name the member's own product and also be a supported combination;
        // either mismatch gives the same error.
        if (member.agent_type.product->name != configuration.agent_product ||
            !domain::is_supported_model_configuration(configuration))
            return fail(kUnsupported);
        resolved.push_back(std::move(configuration));
    }
    if (!by_member.empty())
        return fail(kUnmatched);
    return resolved;
}

}  // namespace talvaro::meeting_formation
