#include "commands/update_installation.hpp"

#include "application_update/app_bundle.hpp"
#include "application_update/commands.hpp"
#include "application_update/service/installation.hpp"
#include "core/os_error.hpp"

#include <exception>
#include <system_error>

namespace talvaro::commands {
namespace {

using application_update::UpdateCommandError;

// The installed bundle the running executable lies in; a development binary lies in none, and
// installing is then not an action it can take.
core::Result<std::filesystem::path, UpdateCommandError>
running_bundle(const std::function<std::optional<std::filesystem::path>()>& executable)
{
    const auto path = executable();
    if (!path)
        return std::unexpected(UpdateCommandError::InvalidAction);
    auto bundle = application_update::installed_app(*path);
    if (!bundle)
        return std::unexpected(UpdateCommandError::InvalidAction);
    return std::move(*bundle);
}

// The ready update handed over for installing; refused unless the status is ready.
core::Result<application_update::InstallStart, UpdateCommandError>
begin_install(application_update::UpdateService& service)
{
    auto start = service.begin_install();
    if (!start)
        return std::unexpected(UpdateCommandError::InvalidAction);
    return std::move(*start);
}

// The installation as one task: an exception from the replacement (a failed allocation, a
// library's throw) is its failure with the exception's text, so the status never stays installing.
core::Result<void, UpdateInstallError> install_catching(UpdateInstaller& installer, const std::filesystem::path& bundle,
                                                        const application_update::AvailableUpdate& update,
                                                        application_update::PackageDirectory package)
{
    try {
        return installer.install(bundle, update, std::move(package));
    } catch (const std::exception& error) {
        return std::unexpected(UpdateInstallError{error.what()});
    } catch (...) {
        return std::unexpected(UpdateInstallError{"the installation ended with an unknown exception"});
    }
}

}  // namespace

std::optional<std::filesystem::path> running_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

bool update_installation_enabled(const std::optional<std::filesystem::path>& executable)
{
    return executable.has_value() && application_update::installed_app(*executable).has_value();
}

void remove_kept_backups(const std::filesystem::path& bundle, logging::MainLog& log)
{
    const auto parent = bundle.parent_path();
    if (parent.empty())
        return;
    std::error_code error;
    std::filesystem::directory_iterator entries(parent, error);
    if (error)
        return;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (!it->path().filename().string().starts_with(application_update::kExtractionDirectoryPrefix))
            continue;
        // remove_all takes a link itself away and never descends through one.
        std::error_code removal;
        std::filesystem::remove_all(it->path(), removal);
        if (removal)
            log.warn("update:backup:remove-fail", {{"error", core::os_error_text(removal.value())}});
    }
}

AppBundleUpdateInstaller::AppBundleUpdateInstaller(std::string running_version, ApplicationRestart restart,
                                                   std::shared_ptr<logging::MainLog> log)
    : running_version_(std::move(running_version)), restart_(std::move(restart)),
      log_(logging::require_log(std::move(log), "AppBundleUpdateInstaller"))
{
}

core::Result<void, UpdateInstallError>
AppBundleUpdateInstaller::install(const std::filesystem::path& bundle,
                                  const application_update::AvailableUpdate& update,
                                  application_update::PackageDirectory package)
{
    const application_update::BundleExpectation expected{std::string(application_update::kApplicationIdentifier),
                                                         update.version, running_version_};
    auto backup = application_update::replace_app(package.package_path(), bundle, expected);
    if (!backup)
        return std::unexpected(UpdateInstallError{std::move(backup).error()});
    application_update::installed(*log_, *backup);
    return {};
}

void AppBundleUpdateInstaller::restart(const std::filesystem::path& bundle)
{
    restart_.confirm_exit();
    // The new bundle is in place whether or not it starts; the application ends either way, and
    // the next start runs the new version.
    if (auto started = application_update::start_app(bundle); !started)
        application_update::log_update(*log_, true, "update:restart:fail", "error", started.error().display());
    restart_.end_application(0);
}

void bind_restart_to_update(CommandDispatcher& dispatcher, std::shared_ptr<application_update::UpdateService> service,
                            std::shared_ptr<UpdateInstaller> installer,
                            std::function<std::optional<std::filesystem::path>()> executable)
{
    dispatcher.bind(
        "restart_to_update",
        [service, installer, executable = std::move(executable)](const CommandArguments&) -> UpdateCommandReply {
            const auto bundle = TRY(running_bundle(executable));
            auto start = TRY(begin_install(*service));
            auto installed = install_catching(*installer, bundle, start.update, std::move(start.package));
            // A failed installation is the update's status, not the command's error.
            if (!installed)
                return application_update::to_json_value(
                    service->fail_install(start.update, installed.error().display()));
            installer->restart(bundle);
            return application_update::to_json_value(service->status());
        });
}

}  // namespace talvaro::commands
