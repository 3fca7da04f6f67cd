#pragma once

#include "commands/argument_reader.hpp"
#include "commands/meeting_activity_error.hpp"
#include "common_skills/shared_directory_sandbox/shared_directory_sandbox_service.hpp"
#include "discussion/discussion_router.hpp"
#include "domain/contracts/meeting_termination_error.hpp"
#include "file_attachment/file_attachment_service.hpp"
#include "meeting_formation/meeting_formation_error.hpp"
#include "platform/file_dialogs/file_dialogs.hpp"

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::commands {

// The failure a command's refusal passes on, kept with its kind so that a caller can tell them
// apart; none (std::monostate) where the command layer refuses on its own.
using CommandErrorCause =
    std::variant<std::monostate, ArgumentReadError, platform::FileDialogError, common_skills::SharedDirectoryError,
                 file_attachment::FileAttachmentError, meeting_formation::MeetingFormationError,
                 discussion::DiscussionError, domain::MeetingTerminationError, MeetingActivityError>;

template <class T, class Variant>
inline constexpr bool is_alternative_of_v = false;
template <class T, class... Alternatives>
inline constexpr bool is_alternative_of_v<T, std::variant<Alternatives...>> = (std::same_as<T, Alternatives> || ...);

// A failure a command passes on as it is: its refusal's message is the failure's display text.
template <class T>
concept command_error_cause = is_alternative_of_v<T, CommandErrorCause> && !std::same_as<T, std::monostate>;

// The one error shape of the application's commands; the interface receives it as
// {"message": …}, the cause stays on this side.
struct CommandError {
    std::string message;
    CommandErrorCause cause;

    // Implicit, as are the ones below, so that TRY passes a text or a service's failure on from
    // a command body.
    CommandError(std::string text) : message(std::move(text)) {}
    CommandError(std::string text, CommandErrorCause reason) : message(std::move(text)), cause(std::move(reason)) {}
    template <command_error_cause Cause>
    CommandError(Cause reason) : message(reason.display()), cause(std::move(reason))
    {
    }
};

nlohmann::json command_error_json(const CommandError& error);

// The refusal of a call whose argument `argument` could not be read; `reason` is the reader's text.
CommandError invalid_argument_error(std::string_view command, std::string_view argument, std::string_view reason);
// The same for a reader's failure, which the refusal keeps as its cause.
CommandError invalid_argument_error(std::string_view command, std::string_view argument, ArgumentReadError reason);

}  // namespace talvaro::commands
