/*
 * Installs the three Codex packages, adjusts the adapter and recognises the result later.
 * try_install unpacks everything first and adjusts afterwards, because unpacking brings the
 * published entry file. detect goes through the same adjustment, so a path from either one stands
 * for an adapter that apply has accepted. The digests given to the constructor serve both.
 */
#include "agent_installation/installer/strategies/detail/codex_strategy.hpp"

#include "agent_installation/installer/strategies/detail/codex_package_layout.hpp"
#include "agent_installation/installer/utils/detail/installed_package_version.hpp"
#include "core/os_error.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

namespace talvaro::agent_installation {
namespace {

// In installation order; the platform's Codex program arrives as an optional dependency of the last.
constexpr std::array<std::string_view, 3> kSpecs{
    "@agentclientprotocol/codex-acp@2.6.0",
    "@agentclientprotocol/sdk@2.4.0",
    "@openai/codex@0.166.0",
};

// Follows symbolic links, so a dangling link is absent, as is any path stat cannot reach.
bool path_exists(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

namespace codex_strategy {

bool has_expected_version(const std::filesystem::path& product_directory)
{
    const auto modules = product_directory / "node_modules";
    // These versions repeat those in kSpecs. If one list changes alone, a fresh installation is
    // not recognised by detect.
    const std::array<std::pair<std::filesystem::path, std::string_view>, 3> pinned{{
        {codex_package_layout::package_dir(product_directory), "2.6.0"},
        {modules / "@agentclientprotocol" / "sdk", "2.4.0"},
        {modules / "@openai" / "codex", "0.166.0"},
    }};
    for (const auto& [directory, version] : pinned)
        if (!matches_installed_version(directory, version))
            return false;
    return true;
}

}  // namespace codex_strategy

CodexStrategy::CodexStrategy(std::filesystem::path product_directory, CodexAdapterDigests digests)
    : product_directory_(std::move(product_directory)), digests_(std::move(digests))
{
}

std::optional<std::string> CodexStrategy::detect() const
{
    const auto entry = codex_package_layout::codex_entry_path(product_directory_);
    // Both files are needed: the adapter is the path returned, and codex.js is the program it
    // starts.
    if (!path_exists(entry) || !path_exists(codex_package_layout::codex_provider_path(product_directory_)))
        return std::nullopt;
    if (!codex_strategy::has_expected_version(product_directory_))
        return std::nullopt;
    // Despite the const, this can rewrite the entry file on disk. It runs after the version check,
    // so a package of another version is left untouched, and a failed adjustment makes the product
    // count as absent.
    if (!codex_acp_sandbox_policy::apply(entry, digests_))
        return std::nullopt;
    return entry.string();
}

core::Result<std::string, InstallStepError>
CodexStrategy::try_install(const PackageSource& source, const std::optional<InstallOptions>& options) const
{
    std::error_code error;
    std::filesystem::create_directories(product_directory_, error);
    if (error)
        return std::unexpected(InstallStepError::product_directory(error));
    report_progress(options, 10);
    const auto modules = product_directory_ / "node_modules";
    // The first failure ends the loop, and nothing here removes what earlier rounds unpacked. A
    // later attempt starts again from the first package.
    for (const auto specifier : kSpecs)
        if (auto extracted = extract_with_deps(specifier, modules, source); !extracted)
            return std::unexpected(InstallStepError::package(std::move(extracted.error())));
    report_progress(options, 90);
    const auto entry = codex_package_layout::codex_entry_path(product_directory_);
    // An installation whose adapter cannot be adjusted fails as a whole, even though its packages
    // are already unpacked.
    if (auto adjusted = codex_acp_sandbox_policy::apply(entry, digests_); !adjusted)
        return std::unexpected(InstallStepError::sandbox_policy(std::move(adjusted.error())));
    // Reported after the adjustment, so 100 means that the adapter has been accepted too.
    report_progress(options, 100);
    return entry.string();
}

}  // namespace talvaro::agent_installation
