/*
 * Builds the record of a member who joins a running meeting and updates a member's record once its
 * preparation has ended. A new record gets its configuration, its number and its time stamp here.
 * A failed preparation has its client error code translated into the smaller set of codes a member
 * can carry, and the domain functions then write the result into the record.
 */
#include "meeting_formation/detail/default_meeting_formation_members.hpp"

#include "core/time_format.hpp"

#include <chrono>

namespace talvaro::meeting_formation {

using agent_client::AgentClientErrorCode;

std::string member_stamp_now()
{
    return core::format_rfc3339_millis_utc(std::chrono::system_clock::now());
}

// A given selection is not checked here; the service compares it with the member's product when it
// prepares the member. A missing product is an error only when there is no selection.
core::Result<domain::SupportedModelConfigurations, MeetingFormationError>
configuration_for(const domain::AgentMember& agent_member,
                  const std::optional<domain::SupportedModelConfigurations>& selection)
{
    if (selection)
        return *selection;
    const auto& product = agent_member.agent_type.product;
    if (!product)
        return std::unexpected(
            MeetingFormationError(std::string(kAgentProductRequiredMessage) + ": " + agent_member.name,
                                  MeetingFormationErrorKind::InvalidMembers));
    return domain::default_model_configuration(product->name);
}

core::Result<domain::MeetingMember, MeetingFormationError>
create_added_meeting_member(const domain::Meeting& meeting, const domain::AgentMember& agent_member,
                            const std::optional<domain::SupportedModelConfigurations>& selection)
{
    auto configuration = TRY(configuration_for(agent_member, selection));
    // The number is the current count plus one, so a meeting with three members gives the new one
    // number 4. The caller must add the member in the same cache callback, or two additions could
    // get the same number.
    return domain::create_added_meeting_member(domain::make_meeting_member_id(meeting.id, meeting.members.size() + 1),
                                               meeting.id, agent_member, std::move(configuration), member_stamp_now());
}

void mark_member_failed(domain::MeetingMember& member, const agent_client::AgentClientError& error)
{
    domain::MeetingMemberErrorCode code = domain::MeetingMemberErrorCode::SessionFailed;
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new code. Until it is listed, such a code falls back to SessionFailed from the initial
    // value.
    switch (error.code()) {
    case AgentClientErrorCode::ModelSelectionFailure:
        code = domain::MeetingMemberErrorCode::ModelSelectionFailed;
        break;
    case AgentClientErrorCode::UnavailableRuntime: code = domain::MeetingMemberErrorCode::InstallationFailed; break;
    case AgentClientErrorCode::AuthRequired: code = domain::MeetingMemberErrorCode::AuthRequired; break;
    case AgentClientErrorCode::MisconfiguredProxy:
    case AgentClientErrorCode::Busy:
    case AgentClientErrorCode::StreamFailure:
    case AgentClientErrorCode::UnsupportedCapability:
    case AgentClientErrorCode::Cancelled: code = domain::MeetingMemberErrorCode::SessionFailed; break;
    }
    domain::mark_member_failed(member, code, error.message(), member_stamp_now());
}

void mark_member_prepared(domain::MeetingMember& member, domain::MeetingMember prepared)
{
    domain::mark_member_prepared(member, std::move(prepared), member_stamp_now());
}

}  // namespace talvaro::meeting_formation
