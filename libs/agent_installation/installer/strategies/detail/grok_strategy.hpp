#pragma once

#include "agent_installation/installer/strategies/grok_binary_provisioning.hpp"
#include "agent_installation/installer/types.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

class GrokStrategy {
public:
    // `product_directory`: the "grok-build" folder of the agents' base directory.
    GrokStrategy(std::filesystem::path product_directory, GrokProvisioningSettings settings = {});

    // Progress 10, then provision_binary's 30, 70 and 90, then 100 once it runs; the executable.
    core::Result<std::string, GrokStrategyError> try_install(const std::optional<InstallOptions>& options) const;
    InstallResult install(const std::optional<InstallOptions>& options) const;
    // The executable when it has an execute bit, still carries the pinned digest and reports the
    // pinned version; a file is never started before its digest has been checked.
    std::optional<std::string> detect() const;

    std::filesystem::path executable() const { return product_directory_ / "grok"; }

private:
    std::filesystem::path product_directory_;
    GrokProvisioningSettings settings_;
};

}  // namespace talvaro::agent_installation
