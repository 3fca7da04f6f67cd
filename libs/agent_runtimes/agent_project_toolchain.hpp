#pragma once

// What one agent client needs to work in a project with a clean environment: the Host's tools,
// the managed Node.js and the restricted git on its PATH, and the places its sandbox must keep
// read-only.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "agent_runtimes/agent_runtime_configuration.hpp"
#include "agent_runtimes/host_tools/host_tool_snapshot.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_runtimes {

struct AgentProjectToolchain {
    // The managed Node's command and installation directories, the standard git paths of every
    // shared directory, and what the restricted git adds.
    std::vector<std::filesystem::path> read_only_paths;
    // The host tool snapshot's read-only roots outside the shared directories.
    std::vector<std::filesystem::path> host_tool_paths;
    std::vector<std::filesystem::path> git_metadata_paths;
};

// Where the toolchain's shared inputs come from; the application keeps the defaults.
struct AgentProjectToolchainSources {
    // May wait for host tool discovery to finish.
    std::function<std::shared_ptr<const HostToolSnapshot>()> host_tools;
    std::shared_ptr<logging::MainLog> log;  // required
    // Where the Host's git is looked for; nothing: default_git_candidates.
    std::optional<std::vector<std::filesystem::path>> git_candidates = std::nullopt;
};

// Sets OPENSSL_CONF (empty), NPM_CONFIG_SCRIPT_SHELL ("/bin/sh"), PATH and the restricted git's
// variables in `environment`. PATH: the git wrapper, the Host's tool directories, the managed
// Node, then the system directories, each once. A Node outside the data root's "agents/node"
// fails with "Node is not app-managed".
core::Result<AgentProjectToolchain, agent_client::IoError>
prepare_agent_project_toolchain(const RuntimePaths& paths, agent_client::EnvironmentMap& environment,
                                const std::vector<std::filesystem::path>& shared_directories,
                                const AgentProjectToolchainSources& sources = {});

}  // namespace talvaro::agent_runtimes
