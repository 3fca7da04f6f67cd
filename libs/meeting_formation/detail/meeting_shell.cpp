/*
 * Builds the initial meeting from the chosen members by pairing each with a configuration, then
 * passing subject, creation time and sequence number to the domain's builder. Nothing is prepared
 * or cached here, and failures come back as errors.
 */
#include "meeting_formation/detail/meeting_shell.hpp"

#include "meeting_formation/detail/default_meeting_formation_members.hpp"

#include <chrono>

namespace talvaro::meeting_formation {

std::atomic<std::uint64_t> meeting_sequence{0};

core::Result<domain::Meeting, MeetingFormationError>
create_meeting_shell(std::optional<std::string> subject, const std::vector<domain::AgentMember>& members,
                     const std::vector<domain::SupportedModelConfigurations>& configurations)
{
    const auto created = std::chrono::system_clock::now();
    if (members.empty())
        return std::unexpected(MeetingFormationError(std::string(domain::kMeetingNeedsAgentMessage),
                                                     MeetingFormationErrorKind::InvalidMembers));
    // fetch_add gives the value before the increment, so the first shell gets 0. Relaxed order is
    // enough because the number orders no other data.
    const std::uint64_t sequence = meeting_sequence.fetch_add(1, std::memory_order_relaxed);

    domain::MeetingShellRequest request;
    request.subject = std::move(subject);
    request.created = created;
    request.sequence = sequence;
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::optional<domain::SupportedModelConfigurations> selection;
        // Pairing is by position: with three members and one configuration, members 1 and 2 pass
        // an empty selection. Surplus configurations are ignored.
        if (i < configurations.size())
            selection = configurations[i];
        auto configuration = TRY(configuration_for(members[i], selection));
        request.members.push_back(domain::MeetingShellMember{members[i], std::move(configuration)});
    }
    auto shell = domain::build_meeting_shell(request);
    if (!shell)
        return std::unexpected(
            MeetingFormationError(MeetingFormationErrorKind::InvalidMembers, std::move(shell.error())));
    return std::move(*shell);
}

}  // namespace talvaro::meeting_formation
