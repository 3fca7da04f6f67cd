/*
 * Provisions the Grok executable and decides whether an existing one may be used. try_install does
 * the work with typed errors, and install wraps it for callers that want an InstallResult. detect
 * works through its own checks from cheap to costly and answers nothing at the first that fails.
 */
#include "agent_installation/installer/strategies/detail/grok_strategy.hpp"

#include "agent_installation/installer/utils/detail/download_artifact.hpp"
#include "core/os_error.hpp"

#include <system_error>

namespace talvaro::agent_installation {

GrokStrategy::GrokStrategy(std::filesystem::path product_directory, GrokProvisioningSettings settings)
    : product_directory_(std::move(product_directory)), settings_(std::move(settings))
{
}

core::Result<std::string, GrokStrategyError>
GrokStrategy::try_install(const std::optional<InstallOptions>& options) const
{
    std::error_code error;
    std::filesystem::create_directories(product_directory_, error);
    if (error)
        return std::unexpected(
            GrokStrategyError{GrokStrategyError::Kind::FileSystem, core::os_error_text(error.value())});
    report_progress(options, 10);
    const auto path = executable();
    // The order matters, since the verification needs the file that provisioning puts at this
    // path. TRY returns on the first failure, so 100 is reported for a verified binary.
    TRY(grok_binary_provisioning::provision_binary(settings_, path, options));
    TRY(grok_binary_provisioning::verify_installed_binary(settings_, path));
    report_progress(options, 100);
    return path.string();
}

InstallResult GrokStrategy::install(const std::optional<InstallOptions>& options) const
{
    auto installed = try_install(options);
    // The error's Kind is dropped here; callers that need it use try_install.
    if (!installed)
        return InstallResult::failed(installed.error().message);
    return InstallResult::installed(std::move(*installed));
}

std::optional<std::string> GrokStrategy::detect() const
{
    const auto path = executable();
    if (!is_binary_executable(path))
        return std::nullopt;
    // Any file could print the right version: only the pinned artifact is ever started.
    const auto expected = grok_binary_provisioning::expected_sha256(settings_);
    // Without an expected digest there is nothing to compare with, so the binary counts as absent.
    if (!expected)
        return std::nullopt;
    const auto matches = verify_sha256(path, *expected);
    // Two separate failures: the digest could not be checked, or it was checked and differs.
    if (!matches || !*matches)
        return std::nullopt;
    // Comes after the digest check because this step starts the file.
    if (!grok_binary_provisioning::verify_installed_binary(settings_, path))
        return std::nullopt;
    return path.string();
}

}  // namespace talvaro::agent_installation
