#pragma once

// Where an agent process works: a meeting member's own workspace or a product's neutral workspace
// under the app data root. The agent runtimes create them when they build a client.

#include "agent_client/acp/io_error.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_client::acp_workspace {

// Letters, digits, "-", "." and "_" kept, every other character one "_"; "", "." and ".." are "_".
std::string safe_segment(std::string_view text);

// root/agent-workspaces/meetings/<meeting>/members/<member>; nothing is created.
std::filesystem::path agent_meeting_member_workspace_at(const std::filesystem::path& root,
                                                        const MeetingInteractionContext& member);

// The member's workspace, or root/agent-workspaces/<product>-neutral; created.
core::Result<std::filesystem::path, IoError>
agent_neutral_workspace_at(const std::filesystem::path& root, std::string_view product,
                           const std::optional<MeetingInteractionContext>& member);

}  // namespace talvaro::agent_client::acp_workspace
