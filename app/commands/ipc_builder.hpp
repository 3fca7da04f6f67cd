#pragma once

// The registry of the interface's commands: their names in registration order, their wire
// arguments, whether a body runs at once or as a task, and the dispatcher that decodes an
// invocation and answers it through a one-shot resolver.

#include "commands/argument_reader.hpp"
#include "commands/error.hpp"
#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::commands {

// One argument the interface sends. `name` is its declared name ("meeting_id"); the interface
// sends it under its lower-camel-case form ("meetingId").
struct CommandArgumentSignature {
    std::string_view name;
    std::string_view type;  // a type name of the argument type table ("string", "AgentProvider", …)
    bool optional = false;  // may be absent or null

    std::string wire_name() const;
};

struct CommandSignature {
    std::string_view name;
    bool asynchronous = false;  // the body runs as a task
    std::vector<CommandArgumentSignature> arguments;  // never the injected parameters
    std::string_view reply_type;  // "null" for nothing
    std::optional<std::string_view> error_type;  // none for commands that cannot fail
    std::optional<std::string_view> description;
};

// "meeting_id" → "meetingId".
std::string lower_camel_case(std::string_view snake_case);

// The 55 commands in registration order.
std::span<const CommandSignature> command_signatures();
const CommandSignature* find_command_signature(std::string_view name);

// Checks that `value` decodes into the argument type `type`; the reason never quotes the value.
core::Result<void, ArgumentReadError> check_argument_type(std::string_view type, const nlohmann::json& value);

// The descriptions for the interface's typed bindings, one object per command in registration
// order: {"name", "asynchronous", "arguments": [{"name", "type", "optional"}], "replyType",
// "errorType", "description"}.
nlohmann::ordered_json export_bindings();
// The same, registering in `types` every named type an argument, a reply, an error or a typed
// event refers to, each once with its definition; refused when one of them is not registered.
core::Result<nlohmann::ordered_json, domain::InterfaceTypeError> export_bindings(domain::InterfaceTypeRegistry& types);

// What the interface receives: a reply or a rejection, each a JSON value.
struct CommandAnswer {
    bool resolved = true;
    nlohmann::ordered_json value;

    static CommandAnswer reply(nlohmann::ordered_json value) { return {true, std::move(value)}; }
    static CommandAnswer reject(nlohmann::ordered_json value) { return {false, std::move(value)}; }
    static CommandAnswer reject(const CommandError& error)
    {
        return {false, nlohmann::ordered_json{{"message", error.message}}};
    }
};

using CommandResolver = std::function<void(CommandAnswer)>;

// The argument object of one invocation, already checked against the command's signature, so
// reading an argument the signature lists cannot fail for its type.
class CommandArguments {
public:
    CommandArguments(std::string_view command, nlohmann::json object, std::stop_token stop = {})
        : command_(command), object_(std::move(object)), stop_(std::move(stop))
    {
    }

    std::string_view command() const noexcept { return command_; }
    // A task body's stop request, made when the task runner shuts down; never for a body run at once.
    const std::stop_token& stop() const noexcept { return stop_; }
    const nlohmann::json& object() const noexcept { return object_; }
    // The value under the wire name, or null when an optional argument is absent.
    const nlohmann::json& at(std::string_view wire_name) const;
    // The same value moved out, for a body that hands the page's JSON on without copying it;
    // null is left in its place.
    nlohmann::json take(std::string_view wire_name);

    // Reads an argument with `reader` (a function from JSON to Result<T, ArgumentReadError>);
    // a failure is the argument error of this command.
    template <class Reader>
    auto read(std::string_view wire_name, Reader reader) const
        -> core::Result<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type, CommandError>
    {
        auto value = reader(at(wire_name));
        if (!value)
            return std::unexpected(invalid_argument_error(command_, wire_name, value.error().display()));
        return std::move(*value);
    }

private:
    std::string command_;
    nlohmann::json object_;
    std::stop_token stop_;
};

// A body gets its invocation's arguments to keep: it may take values out of them.
using CommandBody = std::function<CommandAnswer(CommandArguments&)>;

// Takes invocations by name. Bodies are bound per command; a command of the registry whose body
// is not bound in this build is refused with the shell's own text.
class CommandDispatcher {
public:
    explicit CommandDispatcher(core::TaskRunner& task_runner) : task_runner_(task_runner) {}

    // `name` must be one of the registry's names (a programming error otherwise: it ends the process).
    void bind(std::string_view name, CommandBody body);
    // Drops the body, so it no longer holds the services it calls; a task already running keeps
    // its own copy.
    void unbind(std::string_view name);
    bool is_bound(std::string_view name) const;

    // False when `name` is not a command (exact, case-sensitive): the invocation is not taken and
    // the resolver is not called. Otherwise the arguments are checked (a refusal answers before
    // any body runs) and the body runs here (at once) or on the task runner (task); the resolver
    // is called exactly once either way.
    bool dispatch(std::string_view name, nlohmann::json arguments, CommandResolver resolver) const;

private:
    core::TaskRunner& task_runner_;
    std::map<std::string, CommandBody, std::less<>> bodies_;
};

// The argument error of the first argument of `signature` that is missing, null where it is
// not optional or does not decode; none when every argument fits.
std::optional<CommandError> check_arguments(const CommandSignature& signature, const nlohmann::json& arguments);

}  // namespace talvaro::commands
