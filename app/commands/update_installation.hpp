#pragma once

// The installation side of the update commands: whether this build can install at all, the
// clean-up of what earlier installations left beside the bundle, restart_to_update, and the
// installer that replaces the installed bundle and restarts into it.

#include "application_update/app_bundle.hpp"
#include "application_update/service/update_service.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/update_installer_contract.hpp"
#include "logging/main_log.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvaro::commands {

// The installed bundle holding an executable (the nearest ".app" among it and its ancestors).
using application_update::installed_app;

// The running executable's path, when it can be had.
std::optional<std::filesystem::path> running_executable();

// Whether `executable` is known and lies inside an installed application bundle.
bool update_installation_enabled(const std::optional<std::filesystem::path>& executable);

// Removes the entries beside the bundle whose names begin with ".talvaro-update-" (the
// extraction directories of earlier installations), links themselves rather than what they
// point to; a failed removal is the warn line "update:backup:remove-fail" and the next entry is
// tried.
void remove_kept_backups(const std::filesystem::path& bundle, logging::MainLog& log);

// How the shell lets a restart end the application.
struct ApplicationRestart {
    // Marks the application's exit as confirmed, so that the exit the restart causes is not held
    // back for the Host's confirmation.
    std::function<void()> confirm_exit;
    // Ends the application through its ordinary exit with this status, so that the services stop
    // what they run.
    std::function<void(int)> end_application;
};

// The installation of an installed Talvaro bundle: the package's bundle replaces it (checked
// against the offered and the running version), the old one kept as the backup until the next
// start; the restart confirms the exit, starts the new bundle's executable and ends the
// application with status 0.
class AppBundleUpdateInstaller final : public UpdateInstaller {
public:
    AppBundleUpdateInstaller(std::string running_version, ApplicationRestart restart,
                             std::shared_ptr<logging::MainLog> log);

    core::Result<void, UpdateInstallError> install(const std::filesystem::path& bundle,
                                                   const application_update::AvailableUpdate& update,
                                                   application_update::PackageDirectory package) override;
    void restart(const std::filesystem::path& bundle) override;

private:
    std::string running_version_;
    ApplicationRestart restart_;
    std::shared_ptr<logging::MainLog> log_;
};

// restart_to_update over `installer`: "invalidAction" when `executable` answers no path or one
// outside an installed bundle, or when no verified update is ready; otherwise installs it and
// restarts. A failed installation becomes the status failed, which is the reply. Without an
// installation in the build the command stays unbound and the registry answers that it is not
// available.
void bind_restart_to_update(CommandDispatcher& dispatcher, std::shared_ptr<application_update::UpdateService> service,
                            std::shared_ptr<UpdateInstaller> installer,
                            std::function<std::optional<std::filesystem::path>()> executable = running_executable);

}  // namespace talvaro::commands
