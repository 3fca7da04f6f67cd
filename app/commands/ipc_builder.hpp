#pragma once

// The registry of the interface's commands: their names in registration order, their wire
// arguments, whether a body runs at once or as a task, the error each answers, and the export of
// their signatures for the interface's typed bindings. The dispatcher that decodes an invocation
// and answers it through a one-shot resolver has its own header, included here, since every
// command group binds its bodies through it.

#include "commands/argument_reader.hpp"
#include "commands/error.hpp"
#include "commands/ipc_builder/command_dispatcher.hpp"
#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The argument error of the first argument of `signature` that is missing, null where it is
// not optional or does not decode; none when every argument fits.
std::optional<CommandError> check_arguments(const CommandSignature& signature, const nlohmann::json& arguments);

}  // namespace talvaro::commands
