#pragma once

// The contract of the managed Node.js runtime the npm products run on, and its implementation.

#include "agent_installation/installer/strategies/node_strategy.hpp"
#include "agent_installation/installer/types.hpp"
#include "agent_runtimes/agent_runtime_configuration.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

class ManagedNodeRuntime {
public:
    virtual ~ManagedNodeRuntime() = default;
    // The executable's path when the runtime is present and right; never fails.
    virtual std::optional<std::string> detect() const = 0;
    // Only the options' progress callback is used.
    virtual InstallResult install(const std::optional<InstallOptions>& options) const = 0;
};

class NodeRuntimeInstaller final : public ManagedNodeRuntime {
public:
    explicit NodeRuntimeInstaller(NodeRuntimeSettings settings = {}) : strategy_(std::move(settings)) {}

    std::optional<std::string> detect() const override { return strategy_.detect(); }
    InstallResult install(const std::optional<InstallOptions>& options) const override
    {
        return strategy_.install(options);
    }

private:
    NodeStrategy strategy_;
};

// The data directory and, as its Node.js executable, what a fresh runtime's detect answers.
agent_runtimes::RuntimePaths managed_runtime_paths(const std::filesystem::path& data_directory,
                                                   NodeRuntimeSettings settings = {});

}  // namespace talvaro::agent_installation
