#pragma once

// Where the application's runtime lives: its data root and the Node.js executable the agents'
// adapters run on.

#include <filesystem>
#include <optional>

namespace talvaro::agent_runtimes {

struct RuntimePaths {
    // The application data directory: it holds "agents", "agent-runtimes" and "agent-workspaces".
    std::filesystem::path data_root;
    // A Node executable used instead of the managed one, taken as given.
    std::optional<std::filesystem::path> node_executable_override;

    // "agents/node" under the data root.
    std::filesystem::path managed_node_directory() const;
    // The override when configured (not looked at); else "agents/node/bin/node" under the data
    // root when it is a regular file; else none, for each caller to judge.
    std::optional<std::filesystem::path> resolve_node_executable() const;
};

}  // namespace talvaro::agent_runtimes
