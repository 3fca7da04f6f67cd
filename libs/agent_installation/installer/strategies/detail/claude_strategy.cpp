/*
 * Unpacks the Claude adapter with its dependencies and recognises a finished installation later.
 * detect and try_install share nothing but the product directory and the path helpers, so both
 * name the same entry file. An installation is recognised by that file and by three package
 * versions; no marker file is kept.
 */
#include "agent_installation/installer/strategies/detail/claude_strategy.hpp"

#include "agent_installation/installer/utils/detail/installed_package_version.hpp"
#include "core/os_error.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

namespace talvaro::agent_installation {
namespace {

// The version is repeated in has_expected_version. Change both together, or detect will reject
// what try_install has just unpacked.
constexpr std::string_view kAdapterSpec = "@agentclientprotocol/claude-agent-acp@0.106.0";

}  // namespace

namespace claude_strategy {

std::filesystem::path package_dir(const std::filesystem::path& product_directory)
{
    return product_directory / "node_modules" / "@agentclientprotocol" / "claude-agent-acp";
}

std::filesystem::path entry_path(const std::filesystem::path& product_directory)
{
    return package_dir(product_directory) / "dist" / "index.js";
}

bool has_expected_version(const std::filesystem::path& product_directory)
{
    const auto modules = product_directory / "node_modules";
    // try_install names just the adapter; the other two packages have to arrive through its
    // dependencies, yet detection holds them to exact versions as well.
    const std::array<std::pair<std::filesystem::path, std::string_view>, 3> pinned{{
        {package_dir(product_directory), "0.106.0"},
        {modules / "@agentclientprotocol" / "sdk", "2.6.0"},
        {modules / "@anthropic-ai" / "claude-agent-sdk", "0.3.322"},
    }};
    for (const auto& [directory, version] : pinned)
        if (!matches_installed_version(directory, version))
            return false;
    return true;
}

}  // namespace claude_strategy

ClaudeStrategy::ClaudeStrategy(std::filesystem::path product_directory)
    : product_directory_(std::move(product_directory))
{
}

std::optional<std::string> ClaudeStrategy::detect() const
{
    const auto entry = claude_strategy::entry_path(product_directory_);
    struct stat status {};
    // Any stat failure counts as absent, a dangling link or a denied path included. This check
    // comes first because it spares the version lookups when nothing is installed.
    if (::stat(entry.c_str(), &status) != 0)
        return std::nullopt;
    if (!claude_strategy::has_expected_version(product_directory_))
        return std::nullopt;
    return entry.string();
}

core::Result<std::string, InstallStepError>
ClaudeStrategy::try_install(const PackageSource& source, const std::optional<InstallOptions>& options) const
{
    std::error_code error;
    // A directory that already exists is no error, so installing again over an earlier attempt
    // passes this step.
    std::filesystem::create_directories(product_directory_, error);
    if (error)
        return std::unexpected(InstallStepError::product_directory(error));
    report_progress(options, 10);
    if (auto extracted = extract_with_deps(kAdapterSpec, product_directory_ / "node_modules", source); !extracted)
        return std::unexpected(InstallStepError::package(std::move(extracted.error())));
    // The last report is 90, so a progress display must not wait for 100 from this function.
    report_progress(options, 90);
    return claude_strategy::entry_path(product_directory_).string();
}

}  // namespace talvaro::agent_installation
