#pragma once

// Where the app-managed Claude Code adapter is and how it is started: the managed Node running
// the adapter package's entry script.

#include "agent_client/acp/acp_process.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace talvaro::agent_runtimes::claude {

// The folder under "<data dir>/agents" the Claude adapter is installed into.
inline constexpr std::string_view kClaudeProductDirectory = "claude";

// The Node program with "<data dir>/agents/claude/node_modules/@agentclientprotocol/
// claude-agent-acp/dist/index.js" as its one argument, when that is a regular file; else nothing
// (the runtime is not installed).
std::optional<agent_client::AcpProcessCommand> resolve_claude_command(const std::filesystem::path& app_data_dir,
                                                                      const std::filesystem::path& node_program);

}  // namespace talvaro::agent_runtimes::claude
