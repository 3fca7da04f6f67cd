#pragma once

// The session settings a product's client gets when its caller names none.

#include "agent_client/acp/acp_session_params.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "domain/agents/agent_types.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes {

using agent_client::InstructionMode;

struct ProductSessionDefaults {
    std::string session_mode_id;
    InstructionMode instruction_mode = InstructionMode::Append;
    std::optional<nlohmann::json> claude_code;  // Claude Code only
    std::optional<bool> disable_built_in_tools;
};

namespace agent_session_configuration {

// "acceptEdits" and append for Claude Code, with claude_defaults as its session defaults;
// "agent" and override for Codex; "default" and rules for Grok.
ProductSessionDefaults product_defaults(domain::AgentProductName product);

// The Linux places every Claude Code command may read besides what a member is given.
inline constexpr std::string_view kClaudeDefaultReadPaths[] = {"/bin",   "/sbin", "/usr", "/lib",
                                                               "/lib64", "/dev",  "/etc"};

// The Claude Code settings document: no settings sources or MCP configuration of the agent's
// own, no hooks, the managed model picker, edits accepted, remote commands asked for, and the
// Claude sandbox enforced (it fails rather than running commands unsandboxed) with reads only of
// the system paths, no writes, and the network open but for the local machine. Keys sort
// bytewise; built fresh on every call.
nlohmann::json claude_defaults();

// Widens a settings document for the member's workspace: its path may be read, and the Claude
// configuration directory (CLAUDE_CONFIG_DIR of `environment`; null when it has none) may not be
// written. Nothing for an absent document.
void authorize_workspace(std::optional<nlohmann::json>& document, const std::filesystem::path& workspace,
                         const agent_client::EnvironmentMap& environment);

// Widens a settings document for the Host's shared directories (read and written) and for
// `extra_paths`, the read-only and host tool paths (read, never written, and never edited:
// "Edit(//<path>)" and "Edit(//<path>/**)" deny rules). Nothing for an absent document.
void authorize_shared_directories(std::optional<nlohmann::json>& document,
                                  const std::vector<std::filesystem::path>& shared_directories,
                                  const std::vector<std::filesystem::path>& extra_paths);

// The twelve git sub-commands that reach a remote repository, in the order every rule list names
// them: push, fetch, pull, clone, ls-remote, submodule add/update/foreach, send-email and
// remote update/prune/show. Claude Code and Grok ask the Host about the same ones.
std::span<const std::string_view> remote_git_commands();

// The commands that reach a remote repository or the code-hosting service, as Claude Code
// permission patterns that always ask the Host: five per git command (plain, after "-C <path>"
// and after "-c <setting>", with and without arguments after the sub-command), then the gh CLI.
// 61 entries, built fresh on every call.
std::vector<std::string> remote_command_rules();

}  // namespace agent_session_configuration

}  // namespace talvaro::agent_runtimes
