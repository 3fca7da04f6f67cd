/*
 * Logs installations and restarts instead of performing them, and lets a test choose how an
 * installation ends. The chosen outcome stays in force until it is set again, and an empty
 * optional clears it.
 */
#include "commands/testing/stand_in_update_installer.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace talvaro::commands::testing {

void StandInUpdateInstaller::set_failure(std::optional<std::string> message)
{
    const std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

void StandInUpdateInstaller::set_exception(std::optional<std::string> message)
{
    const std::lock_guard lock(mutex_);
    exception_ = std::move(message);
}

core::Result<void, UpdateInstallError>
StandInUpdateInstaller::install(const std::filesystem::path& bundle, const application_update::AvailableUpdate& update,
                                application_update::PackageDirectory package)
{
    std::error_code error;
    // The error_code overload keeps an absent package from throwing; it is logged as "missing"
    // where a 2048-byte package would be logged as "2048".
    const auto size = std::filesystem::file_size(package.package_path(), error);
    const std::lock_guard lock(mutex_);
    // Logged before the outcome is decided, so failed and throwing installations appear in calls()
    // too.
    calls_.push_back("install " + update.version + " " + (error ? std::string("missing") : std::to_string(size)) + " " +
                     bundle.string());
    // Checked first: with both an exception and a failure set, the exception wins. The lock is
    // released as the exception leaves.
    if (exception_)
        throw std::runtime_error(*exception_);
    if (failure_)
        return std::unexpected(UpdateInstallError{*failure_});
    return {};
}

void StandInUpdateInstaller::restart(const std::filesystem::path& bundle)
{
    const std::lock_guard lock(mutex_);
    calls_.push_back("restart " + bundle.string());
}

std::vector<std::string> StandInUpdateInstaller::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace talvaro::commands::testing
