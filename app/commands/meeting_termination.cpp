#include "commands/meeting_termination.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {

void bind_meeting_termination_commands(CommandDispatcher& dispatcher,
                                       std::shared_ptr<const MeetingTerminationCommandState> state)
{
    dispatcher.bind("close_meeting", [state](const CommandArguments& arguments) {
        auto closed = state->operations->close_meeting(arguments.at("meetingId").get<std::string>());
        if (!closed)
            return CommandAnswer::reject(CommandError{closed.error().display()});
        return CommandAnswer::reply(nullptr);
    });
}

}  // namespace talvaro::commands
