#pragma once

// The dispatch of the interface's invocations: a body bound per command name, the arguments
// checked against the command's signature before any body runs, the body run at once or as a
// task, and its result turned into the one answer the resolver receives.

#include "application_update/commands.hpp"
#include "commands/error.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::commands {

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

// What a command body gives, by the error its row of the registry names: a CommandError, the
// update commands' UpdateCommandError, or (a command that cannot fail) the reply alone.
using CommandReply = core::Result<nlohmann::ordered_json, CommandError>;
using UpdateCommandReply = core::Result<nlohmann::ordered_json, application_update::UpdateCommandError>;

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
            return std::unexpected(invalid_argument_error(command_, wire_name, std::move(value).error()));
        return std::move(*value);
    }

private:
    std::string command_;
    nlohmann::json object_;
    std::stop_token stop_;
};

// Takes invocations by name. Bodies are bound per command; a command of the registry whose body
// is not bound in this build is refused with the shell's own text.
class CommandDispatcher {
public:
    explicit CommandDispatcher(core::TaskRunner& task_runner) : task_runner_(task_runner) {}

    // Binds `body`, a function of CommandArguments& that gives a CommandReply, an
    // UpdateCommandReply or a JSON reply, to `name`. `name` must be one of the registry's names
    // and the body's error the one its row names (a programming error otherwise: it ends the
    // process).
    template <class Body>
    void bind(std::string_view name, Body body)
    {
        using Reply = std::remove_cvref_t<std::invoke_result_t<const Body&, CommandArguments&>>;
        if constexpr (std::is_same_v<Reply, CommandReply>)
            bind_handler(name, "CommandError",
                         [body = std::move(body)](CommandArguments& arguments) { return answer(body(arguments)); });
        else if constexpr (std::is_same_v<Reply, UpdateCommandReply>)
            bind_handler(name, "UpdateCommandError",
                         [body = std::move(body)](CommandArguments& arguments) { return answer(body(arguments)); });
        else {
            static_assert(std::is_same_v<Reply, nlohmann::ordered_json>,
                          "a command body gives a CommandReply, an UpdateCommandReply or an ordered_json reply");
            bind_handler(name, std::nullopt, [body = std::move(body)](CommandArguments& arguments) {
                return CommandAnswer::reply(body(arguments));
            });
        }
    }
    // Drops the body, so it no longer holds the services it calls; a task already running keeps
    // its own copy.
    void unbind(std::string_view name);
    bool is_bound(std::string_view name) const;

    // False when `name` is not a command (exact, case-sensitive): the invocation is not taken and
    // the resolver is not called. Otherwise the arguments are checked (a refusal answers before
    // any body runs) and the body runs here (at once) or on the task runner (task); the resolver
    // is called exactly once either way.
    bool dispatch(std::string_view name, nlohmann::json arguments, CommandResolver resolver) const;

    // A body's result as the interface receives it: the reply, or the error as its type writes it.
    static CommandAnswer answer(CommandReply reply);
    static CommandAnswer answer(UpdateCommandReply reply);

private:
    using Handler = std::function<CommandAnswer(CommandArguments&)>;

    // `error_type`: the error column the body answers by ("CommandError"), none when it cannot fail.
    void bind_handler(std::string_view name, std::optional<std::string_view> error_type, Handler handler);

    core::TaskRunner& task_runner_;
    std::map<std::string, Handler, std::less<>> bodies_;
};

}  // namespace talvaro::commands
