#pragma once

// rejoin_meeting_member: holds the meeting's exclusive activity while the rejoin service brings
// the member back, so no send, floor assignment or interrupt overlaps it.

#include "commands/events.hpp"
#include "commands/ipc_builder.hpp"
#include "commands/meeting_operations.hpp"
#include "logging/main_log.hpp"
#include "meeting_formation/member_rejoin_service.hpp"

#include <memory>
#include <string_view>

namespace talvaro::commands {

inline constexpr std::string_view kRejoinStatusNotDelivered = "Member rejoin status could not be delivered";

struct MemberRejoinCommandState {
    std::shared_ptr<meeting_formation::MemberRejoinService> service;
};

void bind_member_rejoin_commands(CommandDispatcher& dispatcher, std::shared_ptr<const MemberRejoinCommandState> state,
                                 std::shared_ptr<MeetingOperations> operations, EventEmitter events,
                                 std::shared_ptr<logging::MainLog> log);

}  // namespace talvaro::commands
