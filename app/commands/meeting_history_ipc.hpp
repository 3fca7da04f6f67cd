#pragma once

// The meeting history, saving-state and database-status commands: each checks that its service
// is there and replies the service's answer unchanged.

#include "agent_persistence/database.hpp"
#include "commands/ipc_builder.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"
#include "meeting_transcript_persistence/contracts/meeting_history.hpp"

#include <memory>

namespace talvaro::commands {

struct MeetingHistoryCommandState {
    std::shared_ptr<meeting_transcript_persistence::MeetingHistoryQuery> query;
    std::shared_ptr<meeting_transcript_persistence::MeetingHistoryService> service;
};

struct PersistenceCommandState {
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence;
};

inline constexpr std::string_view kMeetingHistoryUnavailable = "Meeting history is unavailable.";
inline constexpr std::string_view kMeetingPersistenceStatusUnavailable = "Meeting persistence status is unavailable.";

// list_meetings, get_meeting, get_transcript, delete_meeting, rename_meeting, get_persistence_state.
void bind_meeting_history_commands(CommandDispatcher& dispatcher,
                                   std::shared_ptr<const MeetingHistoryCommandState> history,
                                   std::shared_ptr<const PersistenceCommandState> persistence);

// get_database_status, reading the storage's current status; `database` outlives the dispatcher.
void bind_database_status_command(CommandDispatcher& dispatcher, const agent_persistence::DatabaseStateCell& database);

}  // namespace talvaro::commands
