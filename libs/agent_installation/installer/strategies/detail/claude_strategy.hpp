#pragma once

// Claude Code: the Claude ACP adapter package and its dependencies in the product's own
// node_modules, on the managed Node.js runtime.

#include "agent_installation/installer/detail/install_step_error.hpp"
#include "agent_installation/installer/types.hpp"
#include "agent_installation/installer/utils/detail/extract_package.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

namespace claude_strategy {

// node_modules/@agentclientprotocol/claude-agent-acp
std::filesystem::path package_dir(const std::filesystem::path& product_directory);
// <package_dir>/dist/index.js, the installed path
std::filesystem::path entry_path(const std::filesystem::path& product_directory);
// The adapter 0.106.0, @agentclientprotocol/sdk 2.6.0 and @anthropic-ai/claude-agent-sdk 0.3.322,
// in that order, stopping at the first mismatch.
bool has_expected_version(const std::filesystem::path& product_directory);

}  // namespace claude_strategy

class ClaudeStrategy {
public:
    explicit ClaudeStrategy(std::filesystem::path product_directory);

    // The entry file when it exists and every package carries its pinned version.
    std::optional<std::string> detect() const;
    // Progress 10 and 90; the entry file.
    core::Result<std::string, InstallStepError> try_install(const PackageSource& source,
                                                            const std::optional<InstallOptions>& options) const;

private:
    std::filesystem::path product_directory_;
};

}  // namespace talvaro::agent_installation
