/*
 * Connects the interaction broker to the interface in both directions. Listeners turn the broker's
 * pending requests, questions and resolutions into typed events, and the bound commands list what
 * is pending and carry answers back. Results of emitting are discarded, so a failed event does not
 * disturb the broker. Permission resolutions are also recorded through a background task when
 * persistence and a runner are given.
 */
#include "commands/permission_request.hpp"

#include "agent_client/permissions/agent_question_types.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "core/time_format.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <chrono>

namespace talvaro::commands {
namespace {

template <class T>
nlohmann::ordered_json as_json(const T& value)
{
    nlohmann::ordered_json out;
    to_json(out, value);
    return out;
}

// Starting from an explicit array makes an empty list answer [] instead of null.
template <class T>
nlohmann::ordered_json list_json(const std::vector<T>& values)
{
    auto out = nlohmann::ordered_json::array();
    for (const auto& value : values)
        out.push_back(as_json(value));
    return out;
}

core::Result<agent_client::AgentQuestionAction, ArgumentReadError> read_question_action(const nlohmann::json& value)
{
    // The order is tied to the return below: index 0 is Accept and any other index is Decline, so
    // a third name added here alone would be read as Decline.
    static constexpr std::array<std::string_view, 2> kNames = {"accept", "decline"};
    const auto index = TRY(read_argument_enum_index(value, "AgentQuestionAction", kNames));
    return index == 0 ? agent_client::AgentQuestionAction::Accept : agent_client::AgentQuestionAction::Decline;
}

// The broker the permission commands answer from, or their unavailable answer.
core::Result<agent_client::PermissionRequestService*, CommandError>
permission_service(const std::shared_ptr<PermissionRequestCommandState>& permissions)
{
    if (!permissions || !permissions->service)
        return std::unexpected(CommandError{std::string(kPermissionRequestsUnavailable)});
    return permissions->service.get();
}

}  // namespace

// Registers both listeners with the broker and returns a state that holds the two registrations
// together with a share of the broker, which the commands then use as their service.
PermissionRequestCommandState
PermissionRequestCommandState::connect(const std::shared_ptr<agent_client::AgentInteractionBroker>& broker,
                                       std::function<void(agent_client::PendingPermissionRequest)> request_listener,
                                       std::function<void(agent_client::PermissionResolution)> resolution_listener)
{
    PermissionRequestCommandState state;
    state.pending_registration.emplace(broker->on_pending(std::move(request_listener)));
    state.resolution_registration.emplace(broker->on_resolution(std::move(resolution_listener)));
    state.service = broker;
    return state;
}

std::function<void(agent_client::PendingPermissionRequest)> permission_request_listener(EventEmitter events)
{
    return [events = std::move(events)](agent_client::PendingPermissionRequest request) {
        // The request stays pending in the broker and is listed by pending_permissions.
        core::discard(events.emit(TypedEvent::PermissionRequest, as_json(request)));
    };
}

// Fills the record by position, so this order must follow the field order of PermissionOutcome.
// The time comes from the caller, and the status is stored in its wire spelling.
meeting_transcript_persistence::PermissionOutcome
permission_outcome(const agent_client::PermissionResolution& resolution, std::string decided_at)
{
    return {std::move(decided_at), resolution.meeting_id, resolution.agent_member_name,
            resolution.tool_title, resolution.reason,     std::string(agent_client::to_wire(resolution.status))};
}

// Returns a listener that records the resolution, if it can, and then emits it. `runner` is a
// plain pointer that the listener does not own, so it must be null or outlive the listener. With
// either persistence or runner missing, only the event is sent.
std::function<void(agent_client::PermissionResolution)>
permission_resolution_listener(EventEmitter events,
                               std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence,
                               core::TaskRunner* runner)
{
    return [events = std::move(events), persistence = std::move(persistence),
            runner](agent_client::PermissionResolution resolution) {
        if (persistence && runner) {
            // Built before the task is spawned, so the time recorded is when the resolution
            // arrived here and not when the task got to run. The task owns the outcome and a share
            // of persistence, and does not depend on this call's locals.
            auto outcome = permission_outcome(resolution, core::now_rfc3339_millis_utc());
            // The event does not wait for the record; a refused task (shutting down) records nothing.
            core::discard(runner->spawn("permission-log", [persistence, outcome = std::move(outcome)](std::stop_token) {
                persistence->record_permission_outcome(outcome);
            }));
        }
        // Nothing in the broker depends on the interface having heard of the resolution.
        core::discard(events.emit(TypedEvent::PermissionResolution, as_json(resolution)));
    };
}

// Works like PermissionRequestCommandState::connect, but through the broker's questions() and with
// the listeners built here. Each listener captures its own copy of `events`.
AgentQuestionCommandState connect_agent_questions(EventEmitter events,
                                                  const std::shared_ptr<agent_client::AgentInteractionBroker>& broker)
{
    AgentQuestionCommandState state;
    state.pending_registration = broker->questions().on_pending([events](agent_client::PendingAgentQuestion question) {
        // The question stays answerable through answer_agent_question.
        core::discard(events.emit(TypedEvent::AgentQuestion, as_json(question)));
    });
    state.resolution_registration =
        broker->questions().on_resolution([events](agent_client::AgentQuestionResolution resolution) {
            // As above: a missed event changes nothing in the broker.
            core::discard(events.emit(TypedEvent::AgentQuestionResolution, as_json(resolution)));
        });
    state.service = broker;
    return state;
}

void bind_permission_commands(CommandDispatcher& dispatcher, std::shared_ptr<PermissionRequestCommandState> permissions,
                              std::shared_ptr<AgentQuestionCommandState> questions,
                              std::shared_ptr<logging::MainLog> log)
{
    dispatcher.bind("pending_permissions", [permissions](const CommandArguments&) -> CommandReply {
        auto* service = TRY(permission_service(permissions));
        return list_json(service->pending_permissions());
    });
    dispatcher.bind("respond_to_permission", [permissions, log](const CommandArguments& arguments) -> CommandReply {
        // Both arguments are read before the first log line, so a request with an unreadable
        // argument returns its error and logs neither line.
        const auto request_id = TRY(arguments.read("requestId", read_argument_string));
        const auto option_id = TRY(arguments.read("optionId", read_argument_string));
        log->info("permission:response:received", nlohmann::json::object());
        // Kept as a result rather than unwrapped with TRY, which would return before the completed
        // line is logged.
        auto service = permission_service(permissions);
        // False both when the service is missing and when it turns the response down;
        // commandFailed in the log tells the two apart, being true only in the first case.
        const bool accepted = service && (*service)->respond_to_permission(request_id, option_id);
        log->info("permission:response:completed", {{"accepted", accepted}, {"commandFailed", !service}});
        // Unavailable is answered only once both lines are written.
        if (!service)
            return std::unexpected(std::move(service).error());
        return accepted;
    });
    dispatcher.bind("pending_agent_questions", [questions](const CommandArguments&) -> CommandReply {
        return list_json(questions->service->pending_agent_questions());
    });
    // Takes the arguments by mutable reference because take moves `content` out of them. The id
    // and action are read first, so an error in either returns before the content is touched.
    dispatcher.bind("answer_agent_question", [questions](CommandArguments& arguments) -> CommandReply {
        const auto request_id = TRY(arguments.read("requestId", read_argument_string));
        const auto action = TRY(arguments.read("action", read_question_action));
        // Passed on unchanged, null included, and moved: the page's JSON is never copied.
        return questions->service->answer_agent_question(request_id, action, arguments.take("content"));
    });
}

}  // namespace talvaro::commands
