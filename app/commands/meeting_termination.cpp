/*
 * Binds close_meeting to the termination operations: a failure there becomes the command's error,
 * and success is answered with JSON null.
 */
#include "commands/meeting_termination.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {

void bind_meeting_termination_commands(CommandDispatcher& dispatcher,
                                       std::shared_ptr<const MeetingTerminationCommandState> state)
{
    dispatcher.bind("close_meeting", [state](const CommandArguments& arguments) -> CommandReply {
        TRY(state->operations->close_meeting(arguments.at("meetingId").get<std::string>()));
        return nullptr;
    });
}

}  // namespace talvaro::commands
