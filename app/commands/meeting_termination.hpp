#pragma once

// close_meeting. It takes no activity guard: a close is accepted while a send or a rejoin runs,
// and the close service keeps concurrent closes of one meeting apart itself.

#include "commands/ipc_builder.hpp"
#include "meeting_formation/meeting_termination_service.hpp"

#include <memory>

namespace talvaro::commands {

struct MeetingTerminationCommandState {
    std::shared_ptr<meeting_formation::MeetingTerminationOperations> operations;
};

void bind_meeting_termination_commands(CommandDispatcher& dispatcher,
                                       std::shared_ptr<const MeetingTerminationCommandState> state);

}  // namespace talvaro::commands
