#pragma once

// Stands in for the update installation until it exists: records each call, and fails the
// installation, or throws out of it, when told to.

#include "commands/update_installer_contract.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::commands::testing {

class StandInUpdateInstaller final : public UpdateInstaller {
public:
    // Every later installation fails with `message`; none: it succeeds.
    void set_failure(std::optional<std::string> message);
    // Every later installation throws a std::runtime_error with `message`; none: it does not.
    void set_exception(std::optional<std::string> message);

    core::Result<void, UpdateInstallError> install(const std::filesystem::path& bundle,
                                                   const application_update::AvailableUpdate& update,
                                                   application_update::PackageDirectory package) override;
    void restart(const std::filesystem::path& bundle) override;

    // "install <version> <package file size> <bundle>" and "restart <bundle>", in call order.
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::optional<std::string> exception_;
    std::vector<std::string> calls_;
};

}  // namespace talvaro::commands::testing
