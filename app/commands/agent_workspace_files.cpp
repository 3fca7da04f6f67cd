/*
 * Opens a file that a member's message links to, in three steps that each run only if the one
 * before succeeded. The meeting and member ids are checked against the meeting cache and give a
 * workspace path, the link is resolved against that workspace and the state, and the resulting
 * target goes to the opener.
 */
#include "commands/agent_workspace_files.hpp"

#include "agent_client/acp/agent_workspaces.hpp"
#include "commands/authorized_file_links.hpp"
#include "commands/safe_file_opening.hpp"
#include "platform/file_opener/system_file_opener.hpp"

#include <algorithm>

namespace talvaro::commands {

// Delegates to the full constructor with the system opener, so both ways of making the state share
// one initialisation.
AgentWorkspaceFileCommandState::AgentWorkspaceFileCommandState(
    std::shared_ptr<domain::MeetingCache> meetings, std::filesystem::path root,
    std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directories)
    : AgentWorkspaceFileCommandState(std::move(meetings), std::move(root), std::move(shared_directories),
                                     std::make_shared<platform::SystemFileOpener>())
{
}

AgentWorkspaceFileCommandState::AgentWorkspaceFileCommandState(
    std::shared_ptr<domain::MeetingCache> meetings, std::filesystem::path root,
    std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directories,
    std::shared_ptr<const platform::FileOpener> opener)
    : root_(std::move(root)), meetings_(std::move(meetings)), shared_directories_(std::move(shared_directories)),
      opener_(std::move(opener))
{
}

core::Result<std::filesystem::path, CommandError>
AgentWorkspaceFileCommandState::workspace(std::string_view meeting_id, std::string_view member_id) const
{
    // One answer covers a missing cache, an unknown meeting and an unknown member, so the caller
    // cannot tell from the text which id failed to match.
    const auto unavailable = std::unexpected(CommandError{std::string(kFileLocationsUnavailable)});
    if (!meetings_)
        return unavailable;
    // Only a bool leaves the callback, so no reference into the meetings map is used after
    // with_meetings returns.
    const auto found = meetings_->with_meetings([&](const domain::MeetingCache::Meetings& meetings) -> bool {
        const auto meeting = meetings.find(std::string(meeting_id));
        if (meeting == meetings.end())
            return false;
        return std::ranges::any_of(meeting->second.members,
                                   [&](const domain::MeetingMember& member) { return member.id == member_id; });
    });
    if (!found)
        return unavailable;
    // The path is derived from the root and these two ids only; the other fields of the context
    // keep their defaults.
    agent_client::MeetingInteractionContext member;
    member.meeting_id = meeting_id;
    member.meeting_member_id = member_id;
    return agent_client::acp_workspace::agent_meeting_member_workspace_at(root_, member);
}

void bind_agent_workspace_file_commands(CommandDispatcher& dispatcher,
                                        std::shared_ptr<const AgentWorkspaceFileCommandState> state)
{
    dispatcher.bind("open_agent_workspace_file", [state](const CommandArguments& arguments) -> CommandReply {
        const auto meeting_id = arguments.at("meetingId").get<std::string>();
        const auto member_id = arguments.at("meetingMemberId").get<std::string>();
        const auto link = arguments.at("linkPath").get<std::string>();
        const auto workspace = TRY(state->workspace(meeting_id, member_id));
        // The opener must get this resolved target, not the raw link, since the link is text from
        // the message.
        const auto target = TRY(resolve_authorized_file(workspace, link, *state, meeting_id));
        TRY(open_file(state->opener(), target));
        return nullptr;
    });
}

}  // namespace talvaro::commands
