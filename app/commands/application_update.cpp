/*
 * Carries update status from the service to the interface and binds the commands that act on the
 * service. One background task restores the kept update, starts the scheduled checks as a second
 * task and then forwards each status change it sees as an event. The commands call the service
 * directly and answer with its status or its error, so a change can reach the interface both as a
 * reply and as an event.
 */
#include "commands/application_update.hpp"

#include "application_update/commands.hpp"

namespace talvaro::commands {
namespace {

// TRY passes a service error on as the reply's error; a success becomes the JSON form of the
// status.
UpdateCommandReply
status_reply(core::Result<application_update::UpdateStatus, application_update::UpdateCommandError> result)
{
    return application_update::to_json_value(TRY(std::move(result)));
}

}  // namespace

void emit_status(const EventEmitter& events, logging::MainLog& log, const application_update::UpdateStatusEvent& event)
{
    // A failed emit costs this one event: it leaves a warning and the forwarding loop goes on.
    auto emitted = events.emit(TypedEvent::ApplicationUpdate, application_update::to_json_value(event));
    if (!emitted)
        log.warn("update:event:fail", {{"error", emitted.error().display()}});
}

bool start_update_status_forwarder(core::TaskRunner& runner,
                                   core::WatchReceiver<application_update::UpdateStatus> receiver, EventEmitter events,
                                   std::shared_ptr<logging::MainLog> log,
                                   std::shared_ptr<application_update::UpdateService> service,
                                   application_update::ScheduleSettings schedule)
{
    // The task holds the runner by reference because it spawns from inside itself, so the runner
    // must outlive it. The result is false when the runner refuses the task.
    return runner.spawn(
        "update-status",
        [&runner, receiver = std::move(receiver), events = std::move(events), log = std::move(log),
         service = std::move(service), schedule](std::stop_token token) mutable {
            if (service) {
                // The restore finishes before the checks are spawned, because they are told
                // whether it succeeded. Forwarding also waits for it, as both run in this task.
                // Without a service, neither restore nor checks happen and the task only forwards.
                const bool restored = service->restore_kept(token);
                // A refused schedule means the runner is shutting down: no more checks are wanted.
                core::discard(runner.spawn("update-checks", [service, restored, schedule](std::stop_token stop) {
                    application_update::start_checks(service, restored, stop, schedule);
                }));
                // The forwarder must not keep the service alive: its end ends the watch.
                service.reset();
            }
            // The loop ends when the token is stopped or the watch ends. Each round reads the
            // value current at that moment, so changes that come in quick succession may go out as
            // one event.
            while (receiver.changed(token)) {
                emit_status(events, *log, application_update::UpdateStatusEvent{receiver.borrow_and_update()});
            }
        });
}

std::shared_ptr<application_update::UpdateService> initialize(const UpdateConfiguration& configuration,
                                                              core::TaskRunner& runner, EventEmitter events,
                                                              std::shared_ptr<logging::MainLog> log,
                                                              application_update::ScheduleSettings schedule)
{
    auto service = update_configuration::create_service(configuration);
    // Subscribing before the task starts lets the receiver notice status changes made during the
    // restore.
    auto receiver = service->subscribe_status();
    // A refusal means the runner is already shutting down: there is nothing left to forward to.
    core::discard(start_update_status_forwarder(runner, std::move(receiver), std::move(events), std::move(log), service,
                                                schedule));
    return service;
}

// The bodies use the service without a null check, so it must be set. Each closure shares
// ownership and keeps it alive until the command is unbound.
void bind_update_commands(CommandDispatcher& dispatcher, std::shared_ptr<application_update::UpdateService> service,
                          std::function<std::optional<std::filesystem::path>()> executable)
{
    dispatcher.bind("update_status", [service](const CommandArguments&) {
        return application_update::to_json_value(service->status());
    });
    dispatcher.bind("check_for_updates",
                    [service](const CommandArguments&) { return status_reply(service->check_for_updates()); });
    dispatcher.bind("download_update", [service](const CommandArguments& arguments) {
        // A shutdown abandons the transfer rather than waiting for it to end.
        return status_reply(service->download_update(arguments.stop()));
    });
    dispatcher.bind("update_downloads_enabled", [](const CommandArguments&) { return nlohmann::ordered_json(true); });
    dispatcher.bind("cancel_update_download",
                    [service](const CommandArguments&) { return status_reply(service->cancel_download()); });
    // The path is looked up on each request, not once at binding, so `executable` must hold a
    // callable.
    dispatcher.bind("update_installation_enabled", [executable = std::move(executable)](const CommandArguments&) {
        return nlohmann::ordered_json(update_installation_enabled(executable()));
    });
    dispatcher.bind("dismiss_update", [service](const CommandArguments&) { return status_reply(service->dismiss()); });
}

}  // namespace talvaro::commands
