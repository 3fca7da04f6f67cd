#pragma once

// What restart_to_update needs of the update installation: replace the installed bundle with a
// verified package, then restart into it. A build without an installation leaves the command
// unbound.

#include "application_update/app_bundle.hpp"
#include "application_update/commands.hpp"
#include "application_update/service/package_directory.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::commands {

// Why an installation failed: the replacement's own error, kept as it is, or the text of what
// else ended it (an exception, a stand-in's planned failure).
struct UpdateInstallError {
    std::string message;
    std::optional<application_update::InstallationError> cause;

    UpdateInstallError(std::string text) : message(std::move(text)) {}
    UpdateInstallError(application_update::InstallationError error) : message(error.display()), cause(std::move(error))
    {
    }

    const std::string& display() const noexcept { return message; }
};

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;

    // Replaces the installed application bundle `bundle` with the one in `package`, which is
    // released (its directory deleted) when the installation is done with it.
    virtual core::Result<void, UpdateInstallError> install(const std::filesystem::path& bundle,
                                                           const application_update::AvailableUpdate& update,
                                                           application_update::PackageDirectory package) = 0;
    // Restarts the application into the bundle now at `bundle`; called only after install succeeded.
    virtual void restart(const std::filesystem::path& bundle) = 0;
};

}  // namespace talvaro::commands
