#pragma once

// Opening a file a member's reply links to (open_agent_workspace_file): found in that member's
// workspace or a directory shared with the meeting, then opened in a way that cannot run it.

#include "commands/error.hpp"
#include "commands/ipc_builder.hpp"
#include "common_skills/shared_directory_sandbox/shared_directory_sandbox_service.hpp"
#include "core/result.hpp"
#include "domain/meeting/meeting_cache.hpp"
#include "platform/file_opener/file_opener.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace talvaro::commands {

class AgentWorkspaceFileCommandState {
public:
    // `root` is the application data directory, under which the member workspaces lie; the opener
    // is the desktop's (SystemFileOpener).
    AgentWorkspaceFileCommandState(std::shared_ptr<domain::MeetingCache> meetings, std::filesystem::path root,
                                   std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directories);
    AgentWorkspaceFileCommandState(std::shared_ptr<domain::MeetingCache> meetings, std::filesystem::path root,
                                   std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directories,
                                   std::shared_ptr<const platform::FileOpener> opener);

    // The member's workspace path (not resolved, perhaps not there yet), or
    // "The authorized file locations are unavailable." for a meeting or member not in the map.
    core::Result<std::filesystem::path, CommandError> workspace(std::string_view meeting_id,
                                                                std::string_view member_id) const;

    const std::shared_ptr<common_skills::SharedDirectorySandboxService>& shared_directories() const noexcept
    {
        return shared_directories_;
    }
    const platform::FileOpener& opener() const noexcept { return *opener_; }

private:
    std::filesystem::path root_;
    std::shared_ptr<domain::MeetingCache> meetings_;
    std::shared_ptr<common_skills::SharedDirectorySandboxService> shared_directories_;
    std::shared_ptr<const platform::FileOpener> opener_;
};

// open_agent_workspace_file.
void bind_agent_workspace_file_commands(CommandDispatcher& dispatcher,
                                        std::shared_ptr<const AgentWorkspaceFileCommandState> state);

}  // namespace talvaro::commands
