#pragma once

// The file-system policy of one agent process, as the agent runtimes decide it.

#include "core/result.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

namespace talvaro::agent_client {

struct AgentSandboxPolicy {
    std::filesystem::path workspace;  // canonical, under the data root's "agent-workspaces"
    std::filesystem::path runtime_home;  // canonical, under "agent-runtimes"
    std::vector<std::filesystem::path> shared_directories;
    std::vector<std::filesystem::path> read_only_paths;
    std::vector<std::filesystem::path> host_tool_paths;
    std::vector<std::filesystem::path> git_metadata_paths;

    AgentSandboxPolicy(std::filesystem::path workspace, std::filesystem::path runtime_home)
        : workspace(std::move(workspace)), runtime_home(std::move(runtime_home))
    {
    }

    AgentSandboxPolicy with_shared_directories(std::vector<std::filesystem::path> directories) &&
    {
        shared_directories = std::move(directories);
        return std::move(*this);
    }
    AgentSandboxPolicy with_read_only_paths(std::vector<std::filesystem::path> paths) &&
    {
        read_only_paths = std::move(paths);
        return std::move(*this);
    }
    AgentSandboxPolicy with_host_tool_paths(std::vector<std::filesystem::path> paths) &&
    {
        host_tool_paths = std::move(paths);
        return std::move(*this);
    }
    AgentSandboxPolicy with_git_metadata_paths(std::vector<std::filesystem::path> paths) &&
    {
        git_metadata_paths = std::move(paths);
        return std::move(*this);
    }

    // The roots in the order they are checked: workspace, runtime home, shared directories,
    // read-only paths, git metadata paths.
    std::vector<std::filesystem::path> checked_roots() const;
};

namespace workspace_permission_handler {

// The resolved absolute form of a path: canonical when it exists; otherwise the canonical form of
// its deepest existing ancestor joined with the missing components.
core::Result<std::filesystem::path, std::error_code> resolve_destination(const std::filesystem::path& path);

}  // namespace workspace_permission_handler

// Every root of the policy is already in resolved form (no link, no relative or unnormalised
// component).
bool sandbox_roots_resolved(const AgentSandboxPolicy& policy);

}  // namespace talvaro::agent_client
