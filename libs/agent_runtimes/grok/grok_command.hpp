#pragma once

// The command line a Grok agent process is started with: the pinned executable the application
// installed, in the application's sandbox profile, speaking ACP on its standard streams.

#include "agent_client/acp/acp_process.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace talvaro::agent_runtimes::grok {

// The profile name "--sandbox" selects; the profile itself is written into sandbox.toml.
inline constexpr std::string_view kGrokSandboxProfileName = "talvaro";

// data_root/agents/grok-build/grok with its fixed arguments, or nothing when that path is not a
// regular file (links followed). Never an error.
std::optional<agent_client::AcpProcessCommand> resolve_grok_command(const std::filesystem::path& data_root);

}  // namespace talvaro::agent_runtimes::grok
