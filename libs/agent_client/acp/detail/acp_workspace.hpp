#pragma once

// Where an agent process works: a meeting member's workspace or a product's neutral workspace
// under the app data root, and the instruction file written into it before a session opens.

#include "agent_client/acp/io_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kInvalidSandboxRoot = "Invalid sandbox root";

namespace acp_workspace {

// Letters, digits, "-", "." and "_" kept, every other character one "_"; "", "." and ".." are "_".
std::string safe_segment(std::string_view text);

// root/agent-workspaces/meetings/<meeting>/members/<member>; nothing is created.
std::filesystem::path agent_meeting_member_workspace_at(const std::filesystem::path& root,
                                                        const MeetingInteractionContext& member);

// The member's workspace, or root/agent-workspaces/<product>-neutral; created.
core::Result<std::filesystem::path, IoError>
agent_neutral_workspace_at(const std::filesystem::path& root, std::string_view product,
                           const std::optional<MeetingInteractionContext>& member);

// "CLAUDE.md" for Claude Code, "AGENTS.md" otherwise.
std::string_view instruction_file_name(const domain::AgentType& agent_type);

// The generated instruction file's text.
std::string workspace_instruction_text(std::string_view file_name, std::string_view shared_directories_json);

// Without a policy the text comes back as it is. With one, the policy's roots must be resolved
// ("Invalid sandbox root", permission denied), the instruction file is replaced atomically in
// the workspace, and the result is the text, two line feeds and the file's text.
core::Result<std::optional<std::string>, IoError>
prepare_workspace_instructions(const domain::AgentType& agent_type, const std::optional<AgentSandboxPolicy>& policy,
                               const std::optional<std::string>& instructions);

}  // namespace acp_workspace

}  // namespace talvaro::agent_client
