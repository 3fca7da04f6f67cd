#pragma once

// The Codex agent's command: the app-managed ACP adapter for Codex under the managed Node, and
// the refusal to launch any adapter but the one the installer adjusted and pinned.

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::codex {

// SHA-256 of the adapter's entry script as the installer leaves it: the pinned package's
// dist/index.js with the installer's permission and sandbox adjustments applied.
inline constexpr std::string_view kVerifiedCodexAdapterDigest =
    "db878917092a54eb05d609b37a94492d694c3376e9351e7bcae313e32855a719";

inline constexpr std::string_view kUnverifiedCodexAdapterMessage =
    "Codex requires the verified Talvaro sandbox adapter. Reinstall its managed runtime.";

// `node_program` with <data>/agents/codex/node_modules/@agentclientprotocol/codex-acp/dist/index.js
// as its one argument, when that is a regular file.
std::optional<agent_client::AcpProcessCommand> resolve_codex_command(const std::filesystem::path& app_data_root,
                                                                     const std::string& node_program);

// Whether the lower-case hexadecimal SHA-256 of the whole content equals `verified_digest`.
bool is_verified_codex_adapter(std::string_view content,
                               std::string_view verified_digest = kVerifiedCodexAdapterDigest);

// Nothing when the command has exactly one argument naming a script that is_verified_codex_adapter
// accepts. Else kUnverifiedCodexAdapterMessage, or the reason the script could not be read
// (UnavailableRuntime either way).
core::Result<void, agent_client::AgentClientError>
verify_codex_command(const agent_client::AcpProcessCommand& command,
                     std::string_view verified_digest = kVerifiedCodexAdapterDigest);

}  // namespace talvaro::agent_runtimes::codex
