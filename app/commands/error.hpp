#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace talvaro::commands {

// The one error shape of the application's commands; the interface receives it as
// {"message": …}.
struct CommandError {
    std::string message;

    bool operator==(const CommandError&) const = default;
};

nlohmann::json command_error_json(const CommandError& error);

// The refusal of a call whose argument `argument` could not be read; `reason` is the reader's text.
CommandError invalid_argument_error(std::string_view command, std::string_view argument, std::string_view reason);

}  // namespace talvaro::commands
