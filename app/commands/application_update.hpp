#pragma once

// The update commands and the forwarder that turns the update service's status changes into
// "update-status" events.

#include "application_update/schedule.hpp"
#include "application_update/service/update_service.hpp"
#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/update_configuration.hpp"
#include "commands/update_installer_contract.hpp"
#include "core/task_runner.hpp"
#include "logging/main_log.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace talvaro::commands {

// Emits one "update-status"; a failure becomes the warn line "update:event:fail".
void emit_status(const EventEmitter& events, logging::MainLog& log, const application_update::UpdateStatusEvent& event);

// Forwards every status change of `receiver` (whose present status counts as seen) until the
// service is gone or the runner stops. Several changes between two reads reach the interface
// once, as the latest. Given a service, the task first restores its kept update and starts its
// daily check schedule (told whether it restored one) as a task of the runner. False when the
// runner refused the task.
bool start_update_status_forwarder(core::TaskRunner& runner,
                                   core::WatchReceiver<application_update::UpdateStatus> receiver, EventEmitter events,
                                   std::shared_ptr<logging::MainLog> log,
                                   std::shared_ptr<application_update::UpdateService> service = nullptr,
                                   application_update::ScheduleSettings schedule = {});

// The first step of the start-up: creates the update service, subscribes to its status and
// starts the forwarder with it, without waiting. The caller keeps the service for the commands.
std::shared_ptr<application_update::UpdateService> initialize(const UpdateConfiguration& configuration,
                                                              core::TaskRunner& runner, EventEmitter events,
                                                              std::shared_ptr<logging::MainLog> log,
                                                              application_update::ScheduleSettings schedule = {});

// The installed application bundle holding `executable`: ".../Talvaro.app" when the executable
// is its "Contents/MacOS/talvaro" and "Contents/Info.plist" is there; none otherwise.
std::optional<std::filesystem::path> installed_app(const std::filesystem::path& executable);

// The running executable's path, when it can be had.
std::optional<std::filesystem::path> running_executable();

// Removes the leftover ".talvaro-update-" working directories beside the bundle; a failed
// removal is the warn line "update:backup:remove-fail" and the next entry is tried.
void remove_kept_backups(const std::filesystem::path& bundle, logging::MainLog& log);

// update_status, check_for_updates, update_downloads_enabled, download_update,
// cancel_update_download, update_installation_enabled and dismiss_update. `executable` answers the running executable's path (the process's own by
// default).
void bind_update_commands(CommandDispatcher& dispatcher, std::shared_ptr<application_update::UpdateService> service,
                          std::function<std::optional<std::filesystem::path>()> executable = running_executable);

// restart_to_update over `installer`: installs the ready update and restarts; a failed
// installation becomes the status failed, which is the reply. Without an installation in the
// build the command stays unbound and the registry answers that it is not available.
void bind_restart_to_update(CommandDispatcher& dispatcher, std::shared_ptr<application_update::UpdateService> service,
                            std::shared_ptr<UpdateInstaller> installer);

}  // namespace talvaro::commands
