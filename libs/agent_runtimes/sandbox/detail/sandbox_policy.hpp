#pragma once

// The validating builders of the one sandbox policy value (agent_client::AgentSandboxPolicy):
// every path they store is canonical, the workspace and the runtime directory are the
// application's own managed directories, and the Host's shared directories overlap none of them.
// A broken rule is "Invalid sandbox root" (permission denied, naming no path); a file-system
// failure passes through with its own kind. Each with-operation replaces its whole list.

#include "agent_client/acp/io_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::sandbox_policy {

using agent_client::AgentSandboxPolicy;
using agent_client::IoError;

inline constexpr std::string_view kInvalidSandboxRoot = "Invalid sandbox root";

// The policy of one agent process: the canonical root, the workspace strictly inside
// root/"agent-workspaces" and the product's runtime directory strictly inside
// root/"agent-runtimes" (both existing, neither inside the other), and empty lists.
core::Result<AgentSandboxPolicy, IoError> new_policy(const std::filesystem::path& root,
                                                     const std::filesystem::path& workspace,
                                                     const std::filesystem::path& runtime_directory);

// Existing, already canonical directories that neither contain nor lie inside the root, the
// workspace or the runtime directory; a duplicate is refused.
core::Result<AgentSandboxPolicy, IoError> with_shared_directories(AgentSandboxPolicy policy,
                                                                  std::vector<std::filesystem::path> directories);

// Already canonical paths, existing or not; duplicates are dropped, first occurrences kept.
core::Result<AgentSandboxPolicy, IoError> with_read_only_paths(AgentSandboxPolicy policy,
                                                               std::vector<std::filesystem::path> paths);

// Stored as given: the host tool snapshot has canonicalised them already.
AgentSandboxPolicy with_host_tool_paths(AgentSandboxPolicy policy, std::vector<std::filesystem::path> paths);

// As the read-only paths.
core::Result<AgentSandboxPolicy, IoError> with_git_metadata_paths(AgentSandboxPolicy policy,
                                                                  std::vector<std::filesystem::path> paths);

}  // namespace talvaro::agent_runtimes::sandbox_policy
