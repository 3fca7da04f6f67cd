#pragma once

// The update commands and the forwarder that turns the update service's status changes into
// "update-status" events.

#include "application_update/schedule.hpp"
#include "application_update/service/update_service.hpp"
#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/update_configuration.hpp"
#include "commands/update_installation.hpp"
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

// update_status, check_for_updates, update_downloads_enabled, download_update,
// cancel_update_download, update_installation_enabled and dismiss_update. `executable` answers
// the running executable's path (the process's own by default). restart_to_update is bound apart
// (update_installation.hpp).
void bind_update_commands(CommandDispatcher& dispatcher, std::shared_ptr<application_update::UpdateService> service,
                          std::function<std::optional<std::filesystem::path>()> executable = running_executable);

}  // namespace talvaro::commands
