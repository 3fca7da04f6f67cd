#pragma once

// The configuration sources Claude Code would read besides the settings the application manages:
// each must be absent before a Claude agent starts, so that the agent runs under our policy only.

#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <vector>

namespace talvaro::agent_runtimes::claude {

// Where Claude Code reads its machine-wide managed settings. Held as a setting so that tests can
// point it into a temporary tree.
struct ClaudeManagedSettingsPaths {
    // Claude Code's Linux location.
    std::filesystem::path managed_settings_file = "/etc/claude-code/managed-settings.json";

    // "managed-settings.d" beside the managed settings file.
    std::filesystem::path managed_settings_directory() const;
};

// The sources checked before every launch, in order: the workspace's ".claude/settings.json",
// ".claude/settings.local.json" and ".mcp.json", then the managed settings file and its folder.
std::vector<std::filesystem::path> claude_configuration_sources(const std::filesystem::path& workspace,
                                                                const ClaudeManagedSettingsPaths& managed);

// Nothing when nothing exists at `path` (a dangling link counts as existing); else
// "Claude configuration is not allowed: <path>", or the reason the path could not be examined
// (UnsupportedCapability).
core::Result<void, agent_client::AgentClientError> reject_claude_configuration(const std::filesystem::path& path);

// Every source of claude_configuration_sources in order; the first refusal ends the check.
core::Result<void, agent_client::AgentClientError>
reject_claude_configurations(const std::filesystem::path& workspace, const ClaudeManagedSettingsPaths& managed);

// Nothing when "settings.json" in the Claude configuration directory is absent or a JSON object
// whose only key is "availableModels"; else "Claude runtime settings contain unmanaged
// configuration", or the read or parse failure (UnsupportedCapability).
core::Result<void, agent_client::AgentClientError>
verify_claude_runtime_settings(const std::filesystem::path& config_directory);

}  // namespace talvaro::agent_runtimes::claude
