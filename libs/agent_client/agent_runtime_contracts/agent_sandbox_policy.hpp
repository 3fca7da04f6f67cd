#pragma once

// The file-system policy of one agent process, as the agent runtimes decide it.

#include "core/result.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

namespace talvaro::agent_client {

struct AgentSandboxPolicy {
    std::filesystem::path root;  // canonical application data directory; empty when not recorded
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
    // The validating builders of the agent runtimes record the root the other paths were checked
    // against.
    AgentSandboxPolicy(std::filesystem::path root, std::filesystem::path workspace, std::filesystem::path runtime_home)
        : root(std::move(root)), workspace(std::move(workspace)), runtime_home(std::move(runtime_home))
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

// Every root of the policy is already in resolved form (no link, no relative or unnormalised
// component): core::resolve_destination gives it back unchanged, so a dangling link, which has no
// canonical form, fails the check.
bool sandbox_roots_resolved(const AgentSandboxPolicy& policy);

}  // namespace talvaro::agent_client
