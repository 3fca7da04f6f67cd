#pragma once

// The update commands and the forwarder that turns the update service's status changes into
// "update-status" events.

#include "application_update/service/update_service.hpp"
#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "core/task_runner.hpp"
#include "logging/main_log.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace talvaro::commands {

// The update protocol's word for the platform this build runs on.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

// Emits one "update-status"; a failure becomes the warn line "update:event:fail".
void emit_status(const EventEmitter& events, logging::MainLog& log, const application_update::UpdateStatusEvent& event);

// Forwards every status change of `receiver` (whose present status counts as seen) until the
// service is gone or the runner stops. Several changes between two reads reach the interface
// once, as the latest. False when the runner refused the task.
bool start_update_status_forwarder(core::TaskRunner& runner,
                                   core::WatchReceiver<application_update::UpdateStatus> receiver, EventEmitter events,
                                   std::shared_ptr<logging::MainLog> log);

// The installed application bundle holding `executable`: ".../Talvaro.app" when the executable
// is its "Contents/MacOS/talvaro" and "Contents/Info.plist" is there; none otherwise.
std::optional<std::filesystem::path> installed_app(const std::filesystem::path& executable);

// The running executable's path, when it can be had.
std::optional<std::filesystem::path> running_executable();

// Removes the leftover ".talvaro-update-" working directories beside the bundle; a failed
// removal is the warn line "update:backup:remove-fail" and the next entry is tried.
void remove_kept_backups(const std::filesystem::path& bundle, logging::MainLog& log);

// update_status, update_downloads_enabled, cancel_update_download, update_installation_enabled
// and dismiss_update. `executable` answers the running executable's path (the process's own by
// default).
void bind_update_commands(CommandDispatcher& dispatcher, std::shared_ptr<application_update::UpdateService> service,
                          std::function<std::optional<std::filesystem::path>()> executable = running_executable);

}  // namespace talvaro::commands
