/*
 * Binds one command that claims the meeting, asks the rejoin service to bring a member back and
 * replies with the resulting status. Statuses reported along the way leave as events through a
 * listener, separate from that reply. A refusal at either step rejects the command with the
 * error's text.
 */
#include "commands/rejoin_meeting_member.hpp"

#include "domain/agents/agent_types.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {
namespace {

void log_emit_failure(logging::MainLog& log, const EventEmitError& error)
{
    log.error(kRejoinStatusNotDelivered, {{"error", error.display()}});
}

std::shared_ptr<const meeting_formation::MemberStatusListener> rejoin_reporter(EventEmitter events,
                                                                               std::shared_ptr<logging::MainLog> log)
{
    // The listener owns its emitter and its share of the log, so it stays usable even if it is
    // held after the command has returned.
    return std::make_shared<const meeting_formation::MemberStatusListener>(
        [events = std::move(events), log = std::move(log)](const domain::MeetingMemberStatusPayload& payload) {
            auto emitted =
                events.emit(TypedEvent::MeetingMemberStatus, domain::meeting_member_status_payload_json(payload));
            // An undelivered status is only logged; the rejoin itself goes on.
            if (!emitted)
                log_emit_failure(*log, emitted.error());
        });
}

CommandAnswer rejoin_meeting_member(const MemberRejoinCommandState& state, MeetingOperations& operations,
                                    const EventEmitter& events, const std::shared_ptr<logging::MainLog>& log,
                                    const CommandArguments& arguments)
{
    // These reads have no refusal branch: they count on arguments already in the expected shape,
    // and value() throws if the auth method did not read.
    const auto meeting_id = arguments.at("meetingId").get<std::string>();
    const auto member_id = arguments.at("memberId").get<std::string>();
    const auto auth_method = domain::read_agent_auth_method(arguments.at("authMethod")).value();

    // Being a named local, the guard lives through the rejoin call and is released on each return
    // below.
    auto guard = operations.begin(meeting_id, true);
    if (!guard)
        return CommandAnswer::reject(CommandError{guard.error()});
    auto rejoined = state.service->rejoin_member(meeting_id, member_id, auth_method, rejoin_reporter(events, log));
    if (!rejoined)
        return CommandAnswer::reject(CommandError{rejoined.error().message});
    return CommandAnswer::reply(domain::meeting_member_status_payload_json(*rejoined));
}

}  // namespace

void bind_member_rejoin_commands(CommandDispatcher& dispatcher, std::shared_ptr<const MemberRejoinCommandState> state,
                                 std::shared_ptr<MeetingOperations> operations, EventEmitter events,
                                 std::shared_ptr<logging::MainLog> log)
{
    dispatcher.bind("rejoin_meeting_member", [state, operations, events, log](const CommandArguments& arguments) {
        return rejoin_meeting_member(*state, *operations, events, log, arguments);
    });
}

}  // namespace talvaro::commands
