/*
 * Binds the meeting history, persistence-state and database-status commands to a dispatcher.
 * bind_query and bind_change wrap a small call in a handler that first obtains the service, so the
 * calls themselves can take a plain reference. Service presence is tested on each command, not at
 * binding, so commands are bound even when a service is absent. Answers become JSON through
 * as_json.
 */
#include "commands/meeting_history_ipc.hpp"

#include "domain/contracts/database_status.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

namespace talvaro::commands {
namespace {

namespace persistence = meeting_transcript_persistence;

// The unqualified to_json call is resolved by argument-dependent lookup, so a type is supported by
// having a to_json in its own namespace that accepts ordered_json. Ordered JSON keeps members in
// the order they were written.
template <class T>
nlohmann::ordered_json as_json(const T& value)
{
    nlohmann::ordered_json out;
    to_json(out, value);
    return out;
}

std::string meeting_id_argument(const CommandArguments& arguments)
{
    return arguments.at("meetingId").get<std::string>();
}

using History = std::shared_ptr<const MeetingHistoryCommandState>;

// The history service a command calls, or the unavailable answer.
template <class Service>
core::Result<Service*, CommandError> history_service(const std::shared_ptr<Service>& service)
{
    if (!service)
        return std::unexpected(CommandError{std::string(kMeetingHistoryUnavailable)});
    return service.get();
}

// Binds a read command. The handler owns a share of the history state, which keeps the query
// object behind the raw pointer alive during the call. A null state and a null query inside it
// give the same unavailable answer.
template <class Call>
void bind_query(CommandDispatcher& dispatcher, std::string_view name, History history, Call call)
{
    dispatcher.bind(
        name,
        [history = std::move(history), call = std::move(call)](const CommandArguments& arguments) -> CommandReply {
            auto* query = TRY(history_service(history ? history->query : nullptr));
            return call(*query, arguments);
        });
}

// Counterpart of bind_query for commands that alter a meeting; it takes the state's other pointer,
// so reads can be available while changes are not, and the reverse.
template <class Call>
void bind_change(CommandDispatcher& dispatcher, std::string_view name, History history, Call call)
{
    dispatcher.bind(
        name,
        [history = std::move(history), call = std::move(call)](const CommandArguments& arguments) -> CommandReply {
            auto* service = TRY(history_service(history ? history->service : nullptr));
            return call(*service, arguments);
        });
}

}  // namespace

void bind_meeting_history_commands(CommandDispatcher& dispatcher, History history,
                                   std::shared_ptr<const PersistenceCommandState> persistence)
{
    // `history` is copied into each binding rather than moved, because the bindings after it need
    // it too.
    bind_query(dispatcher, "list_meetings", history,
               [](persistence::MeetingHistoryQuery& query, const CommandArguments&) {
                   return as_json(query.list_meetings());
               });
    // The id goes to the history as the interface sent it; the history decides what it names.
    bind_query(dispatcher, "get_meeting", history,
               [](persistence::MeetingHistoryQuery& query, const CommandArguments& arguments) {
                   return as_json(query.get_meeting(meeting_id_argument(arguments)));
               });
    bind_query(dispatcher, "get_transcript", history,
               [](persistence::MeetingHistoryQuery& query, const CommandArguments& arguments) {
                   return as_json(query.get_transcript(meeting_id_argument(arguments)));
               });
    bind_change(dispatcher, "delete_meeting", history,
                [](persistence::MeetingHistoryService& service, const CommandArguments& arguments) {
                    return as_json(service.delete_meeting(meeting_id_argument(arguments)));
                });
    bind_change(dispatcher, "rename_meeting", history,
                [](persistence::MeetingHistoryService& service, const CommandArguments& arguments) {
                    return as_json(service.rename_meeting(meeting_id_argument(arguments),
                                                          arguments.at("title").get<std::string>()));
                });
    dispatcher.bind("get_persistence_state", [persistence](const CommandArguments& arguments) -> CommandReply {
        // Both the state and the pointer inside it may be null; the order of the tests matters, as
        // the second dereferences the first.
        if (!persistence || !persistence->persistence)
            return std::unexpected(CommandError{std::string(kMeetingPersistenceStatusUnavailable)});
        return as_json(persistence->persistence->get_state(arguments.at("meetingId").get<std::string>()));
    });
}

void bind_database_status_command(CommandDispatcher& dispatcher, const agent_persistence::DatabaseStateCell& database)
{
    // Captures the cell by reference and reads it on each command, so the reply follows status
    // changes made after binding.
    dispatcher.bind("get_database_status", [&database](const CommandArguments&) {
        return as_json(agent_persistence::interface_status(database.get_database_status()));
    });
}

}  // namespace talvaro::commands
