/*
 * Keeps a map from command name to body and takes an invocation through the registry lookup, the
 * bound body, the argument check and the run, at once or on the task runner. The map has no lock
 * of its own, so binding and unbinding must not overlap a dispatch on another thread.
 */
#include "commands/ipc_builder/command_dispatcher.hpp"

#include "commands/ipc_builder.hpp"
#include "core/panic.hpp"
#include "core/task_runner.hpp"

#include <utility>

namespace talvaro::commands {

const nlohmann::json& CommandArguments::at(std::string_view wire_name) const
{
    // Static, so that a reference to it can outlive the call.
    static const nlohmann::json null_value;
    if (!object_.is_object())
        return null_value;
    const auto it = object_.find(wire_name);
    return it == object_.end() ? null_value : *it;
}

nlohmann::json CommandArguments::take(std::string_view wire_name)
{
    if (!object_.is_object())
        return nullptr;
    const auto it = object_.find(wire_name);
    // The key stays with null under it, so a second take, or a later at, gives null.
    return it == object_.end() ? nlohmann::json() : std::exchange(*it, nullptr);
}

CommandAnswer CommandDispatcher::answer(CommandReply reply)
{
    if (!reply)
        return CommandAnswer::reject(reply.error());
    return CommandAnswer::reply(std::move(*reply));
}

CommandAnswer CommandDispatcher::answer(UpdateCommandReply reply)
{
    if (!reply)
        return CommandAnswer::reject(application_update::to_json_value(reply.error()));
    return CommandAnswer::reply(std::move(*reply));
}

void CommandDispatcher::bind_handler(std::string_view name, std::optional<std::string_view> error_type, Handler handler)
{
    const auto* signature = find_command_signature(name);
    if (signature == nullptr)
        TALVARO_PANIC("binding a body to an unknown command: " + std::string(name));
    if (signature->error_type != error_type)
        TALVARO_PANIC("the body bound to `" + std::string(name) + "` gives another error than its signature names");
    // Binding a name again replaces the earlier body.
    bodies_.insert_or_assign(std::string(name), std::move(handler));
}

void CommandDispatcher::unbind(std::string_view name)
{
    if (const auto body = bodies_.find(name); body != bodies_.end())
        bodies_.erase(body);
}

bool CommandDispatcher::is_bound(std::string_view name) const
{
    return bodies_.find(name) != bodies_.end();
}

bool CommandDispatcher::dispatch(std::string_view name, nlohmann::json arguments, CommandResolver resolver) const
{
    const auto* signature = find_command_signature(name);
    if (signature == nullptr)
        return false;
    const auto body = bodies_.find(name);
    // Comes before the argument check, so an unbound command answers "not available" even when its
    // arguments are wrong.
    if (body == bodies_.end()) {
        resolver(CommandAnswer::reject(CommandError{"command `" + std::string(name) + "` is not available"}));
        return true;
    }
    // Refused before any body runs, at once or as a task alike.
    if (auto refusal = check_arguments(*signature, arguments)) {
        resolver(CommandAnswer::reject(*refusal));
        return true;
    }
    if (!signature->asynchronous) {
        // Needs a name because the handler takes a non-const reference.
        CommandArguments call(name, std::move(arguments));
        resolver(body->second(call));
        return true;
    }
    // The task may outlive this call and a later unbind, so it owns copies of the body and the
    // name. The resolver is copied and not moved, because it is still needed below.
    auto run = [body = body->second, command = std::string(name), arguments = std::move(arguments),
                resolver](std::stop_token stop) mutable {
        CommandArguments call(command, std::move(arguments), std::move(stop));
        resolver(body(call));
    };
    // A refused spawn never runs the task, so the answer has to be given here.
    if (!task_runner_.spawn("command", std::move(run)))
        resolver(CommandAnswer::reject(CommandError{"the application is shutting down"}));
    return true;
}

}  // namespace talvaro::commands
