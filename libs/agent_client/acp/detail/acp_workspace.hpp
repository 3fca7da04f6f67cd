#pragma once

// The instruction file written into an agent's workspace (agent_workspaces.hpp) before a session
// opens.

#include "agent_client/acp/agent_workspaces.hpp"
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
