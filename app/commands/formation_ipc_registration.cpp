/*
 * Runs create_meeting: it reads the arguments, builds a listener for the members' status reports,
 * hands both to the router and answers with the created meeting as JSON. For each report the
 * listener first turns a failed join into a record, which a detached task gives to the store, and
 * then emits the status event. The listener holds its own shares of the router, store and task
 * runner, so it does not depend on the command's call still running.
 */
#include "commands/formation_ipc_registration.hpp"

#include "domain/agents/agent_types.hpp"
#include "domain/contracts/new_meeting_model_configuration_selection.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {
namespace {

namespace persistence = meeting_transcript_persistence;

domain::MeetingMemberErrorCode member_error_code(domain::OtherMeetingMemberErrorCode code)
{
    using Other = domain::OtherMeetingMemberErrorCode;
    // With no default label, a compiler that warns about switches can point out an enumerator left
    // unhandled. The return after it answers SessionFailed for a value outside the four.
    switch (code) {
    case Other::AuthRequired: return domain::MeetingMemberErrorCode::AuthRequired;
    case Other::InstallationFailed: return domain::MeetingMemberErrorCode::InstallationFailed;
    case Other::SessionFailed: return domain::MeetingMemberErrorCode::SessionFailed;
    case Other::PreparationFailed: return domain::MeetingMemberErrorCode::PreparationFailed;
    }
    return domain::MeetingMemberErrorCode::SessionFailed;
}

std::string listed_member_name(meeting_formation::MeetingFormationRouter& router, std::string_view meeting_id,
                               std::string_view member_id)
{
    // The name is looked up by id in the meeting's present list; an unknown meeting and a member
    // no longer in it both end at the fallback name.
    if (const auto meeting = router.get_meeting(meeting_id))
        for (const auto& member : meeting->members)
            if (member.id == member_id)
                return member.agent_member.name;
    return std::string(kUnlistedMemberName);
}

std::shared_ptr<const meeting_formation::MemberStatusListener>
status_reporter(EventEmitter events, std::shared_ptr<meeting_formation::MeetingFormationRouter> router,
                std::shared_ptr<persistence::ActiveMeetingPersistence> store, std::shared_ptr<core::TaskRunner> tasks)
{
    return std::make_shared<const meeting_formation::MemberStatusListener>(
        [events = std::move(events), router = std::move(router), store = std::move(store),
         tasks = std::move(tasks)](const domain::MeetingMemberStatusPayload& payload) {
            // Without a router, store or task runner only the failure record is skipped; the event
            // below still goes out.
            if (router && store && tasks) {
                // The record is built here, in the reporting call, so the member's name is the one
                // listed when the report came in. Only the store's work moves to the task.
                if (auto failure = member_failure(payload, *router)) {
                    // Nobody waits for the record; a refused task (shutting down) loses only it.
                    core::discard(
                        tasks->spawn("member-failure", [store, failure = std::move(*failure)](std::stop_token) {
                            store->record_member_failure(failure);
                        }));
                }
            }
            // The member's status can be read again from the meeting; a lost event needs no report.
            core::discard(
                events.emit(TypedEvent::MeetingMemberStatus, domain::meeting_member_status_payload_json(payload)));
        });
}

template <class T, class Reader>
std::vector<T> read_list(const nlohmann::json& value, Reader reader)
{
    std::vector<T> items;
    for (const auto& item : value)
        items.push_back(reader(item).value());  // checked against the signature before the body runs
    return items;
}

CommandReply create_meeting(const MeetingFormationCommandState& state, const EventEmitter& events,
                            const std::shared_ptr<core::TaskRunner>& tasks, const CommandArguments& arguments)
{
    // Copies of the shared pointers, because `state` is const and serves later calls too; the
    // store's copy can then be moved into the listener.
    auto router = state.router;
    auto store = state.persistence;
    if (!router)
        return std::unexpected(CommandError{std::string(kMeetingFormationUnavailable)});
    std::optional<std::string> subject;
    if (const auto& value = arguments.at("subject"); !value.is_null())
        subject = value.get<std::string>();
    auto members = read_list<domain::AgentMember>(arguments.at("members"), domain::read_agent_member);
    // Unset for null, but an empty vector for [], so the router can tell "no selections given"
    // from "none chosen".
    std::optional<std::vector<domain::NewMeetingModelConfigurationSelection>> selections;
    if (const auto& value = arguments.at("modelConfigurationSelections"); !value.is_null())
        selections = read_list<domain::NewMeetingModelConfigurationSelection>(
            value, domain::read_new_meeting_model_configuration_selection);

    // The listener is made first and passed with the call itself, so no member can report before
    // there is one to hear it. `router` is copied into it rather than moved, as the next statement
    // still calls through it.
    auto reporter = status_reporter(events, router, std::move(store), tasks);
    const auto created =
        TRY(router->create_meeting(std::move(subject), std::move(members), std::move(selections), std::move(reporter)));
    nlohmann::ordered_json meeting;
    to_json(meeting, created);
    return meeting;
}

}  // namespace

std::optional<persistence::MemberFailure> member_failure(const domain::MeetingMemberStatusPayload& payload,
                                                         meeting_formation::MeetingFormationRouter& router)
{
    // A refused model selection brings the member's name with it, so the router is not asked. The
    // record gets the status SessionFailed, and the code ModelSelectionFailed is what tells it
    // from other session failures.
    if (const auto* refused = std::get_if<domain::ModelSelectionFailedStatus>(&payload))
        return persistence::MemberFailure{refused->meeting_id,
                                          refused->agent_member_name,
                                          refused->updated_at,
                                          refused->error_message,
                                          domain::MeetingMemberStatus::SessionFailed,
                                          domain::MeetingMemberErrorCode::ModelSelectionFailed};
    // std::get throws if the payload holds another alternative, so a new kind of status payload
    // needs its own branch before this line.
    const auto& other = std::get<domain::OtherMeetingMemberStatus>(payload);
    if (other.status != domain::MeetingMemberStatus::SessionFailed &&
        other.status != domain::MeetingMemberStatus::InstallationFailed)
        return std::nullopt;
    // Stays unset when the report has no code: an InstallationFailed report without one is still
    // recorded, with its message and an empty code.
    std::optional<domain::MeetingMemberErrorCode> code;
    if (other.error_code)
        code = member_error_code(*other.error_code);
    return persistence::MemberFailure{other.meeting_id, listed_member_name(router, other.meeting_id, other.member_id),
                                      other.updated_at, other.error_message,
                                      other.status,     code};
}

void bind_meeting_formation_commands(CommandDispatcher& dispatcher,
                                     std::shared_ptr<const MeetingFormationCommandState> state, EventEmitter events,
                                     std::shared_ptr<core::TaskRunner> tasks)
{
    // The handler keeps its own copies of the state pointer, emitter and task runner for as long
    // as it is bound. `state` must not be null, since it is dereferenced unchecked; a null router
    // inside it is refused on each call.
    dispatcher.bind("create_meeting", [state, events, tasks](const CommandArguments& arguments) {
        return create_meeting(*state, events, tasks, arguments);
    });
}

}  // namespace talvaro::commands
