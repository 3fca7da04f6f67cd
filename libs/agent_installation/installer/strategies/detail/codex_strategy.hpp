#pragma once

// Codex: the Codex ACP adapter, the protocol package it is pinned against and the Codex program
// in the product's own node_modules, on the managed Node.js runtime; the adapter is adjusted
// before it counts as installed.

#include "agent_installation/installer/detail/install_step_error.hpp"
#include "agent_installation/installer/strategies/codex_acp_sandbox_policy.hpp"
#include "agent_installation/installer/types.hpp"
#include "agent_installation/installer/utils/detail/extract_package.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

namespace codex_strategy {

// The adapter 2.6.0, @agentclientprotocol/sdk 2.4.0 and @openai/codex 0.166.0, in that order,
// stopping at the first mismatch.
bool has_expected_version(const std::filesystem::path& product_directory);

}  // namespace codex_strategy

class CodexStrategy {
public:
    explicit CodexStrategy(std::filesystem::path product_directory, CodexAdapterDigests digests = {});

    // The entry file when it and codex.js exist, the versions are pinned ones and the adapter is
    // (or has just been) adjusted.
    std::optional<std::string> detect() const;
    // Progress 10, 90 and 100; the entry file.
    core::Result<std::string, InstallStepError> try_install(const PackageSource& source,
                                                            const std::optional<InstallOptions>& options) const;

private:
    std::filesystem::path product_directory_;
    CodexAdapterDigests digests_;
};

}  // namespace talvaro::agent_installation
