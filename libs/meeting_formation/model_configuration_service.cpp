/*
 * Tells which models a product offers and which one each member of a meeting uses, and checks a
 * choice before it is stored. Product data comes from the domain functions, member data from
 * persistence_. Reading turns a storage error into a status of its result, whereas saving passes
 * the error on. Saving goes through validate_model_configuration, so a rule added there also
 * applies to saved choices; reading returns stored choices without that check.
 */
#include "meeting_formation/model_configuration_service.hpp"

#include "core/result.hpp"

namespace talvaro::meeting_formation {

using persistence::GetSelectedModelConfigurationsResult;
using persistence::PersistenceError;
using Status = GetSelectedModelConfigurationsResult::Status;

DefaultModelConfigurationService::DefaultModelConfigurationService(
    std::shared_ptr<persistence::ModelConfigurationPersistence> persistence)
    : persistence_(std::move(persistence))
{
}

std::map<domain::AgentProductName, persistence::SupportedModelConfigurationOptions>
DefaultModelConfigurationService::get_supported_model_configurations() const
{
    std::map<domain::AgentProductName, persistence::SupportedModelConfigurationOptions> options;
    // A product left out of this list is left out of the map too, so a new one has to be added
    // here.
    for (const auto product :
         {domain::AgentProductName::ClaudeCode, domain::AgentProductName::Codex, domain::AgentProductName::GrokBuild}) {
        const auto supported = domain::get_supported_model_configurations_for_agent_product(product);
        options[product] = {
            product, {supported.begin(), supported.end()}, domain::default_model_configuration(product)};
    }
    return options;
}

GetSelectedModelConfigurationsResult
DefaultModelConfigurationService::get_selected_model_configurations(std::string_view meeting_id)
{
    auto meeting = persistence_->get_meeting(meeting_id);
    if (!meeting) {
        // Decided by the error's case: its wording is free to change.
        const bool unavailable =
            meeting.error().kind == PersistenceError::Kind::ModelConfigurationPersistenceUnavailable;
        return {unavailable ? Status::Unavailable : Status::PersistenceFailure, {}};
    }
    // The lookup itself worked, but the optional inside it may still be empty, which means that
    // there is no such meeting.
    if (!*meeting)
        return {Status::MeetingNotFound, {}};

    GetSelectedModelConfigurationsResult result{Status::Success, {}};
    // One member without a configuration fails the entire answer: if the second of three lacks
    // one, the first selection is dropped as well and the list comes back empty. A meeting with no
    // members is a Success with no selections.
    for (const auto& member : (*meeting)->members) {
        if (!member.model_configuration)
            return {Status::PersistenceFailure, {}};
        result.selections.push_back(
            {member.meeting_member_id, member.agent_meeting_member_id, *member.model_configuration});
    }
    return result;
}

bool DefaultModelConfigurationService::validate_model_configuration(
    domain::AgentProductName product, const domain::SupportedModelConfigurations& configuration) const
{
    // Both halves matter: a configuration supported for its own product is still refused for a
    // member that runs another.
    return configuration.agent_product == product && domain::is_supported_model_configuration(configuration);
}

core::Result<void, PersistenceError> DefaultModelConfigurationService::save_meeting_member_model_configuration(
    const persistence::SaveMeetingMemberModelConfigurationRequest& request)
{
    // TRY returns a storage error to the caller at once; an empty optional is a lookup that worked
    // and found nobody.
    const auto member = TRY(persistence_->find_agent_meeting_member(request.agent_meeting_member_id));
    if (!member)
        return std::unexpected(PersistenceError::of(PersistenceError::Kind::AgentMeetingMemberNotFound));
    // Checked against the product stored for the member, since the request's configuration may
    // name a different one. The write comes after both refusals, so a refused request stores
    // nothing.
    if (!validate_model_configuration(member->agent_product, request.model_configuration))
        return std::unexpected(PersistenceError::of(PersistenceError::Kind::UnsupportedModelConfiguration));
    return persistence_->save_meeting_member_model_configuration(request);
}

}  // namespace talvaro::meeting_formation
