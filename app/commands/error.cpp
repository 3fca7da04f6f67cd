/*
 * Builds the refusal texts for unreadable arguments and turns a CommandError into its wire object,
 * which carries the message and leaves the cause out.
 */
#include "commands/error.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {

nlohmann::json command_error_json(const CommandError& error)
{
    return nlohmann::json{{"message", error.message}};
}

CommandError invalid_argument_error(std::string_view command, std::string_view argument, std::string_view reason)
{
    std::string message = "invalid argument `";
    message += argument;
    message += "` for command `";
    message += command;
    message += "`: ";
    message += reason;
    return CommandError{std::move(message)};
}

CommandError invalid_argument_error(std::string_view command, std::string_view argument, ArgumentReadError reason)
{
    // Has to come before the move below: the text and the cause are both taken from `reason`.
    auto error = invalid_argument_error(command, argument, reason.display());
    error.cause = std::move(reason);
    return error;
}

}  // namespace talvaro::commands
