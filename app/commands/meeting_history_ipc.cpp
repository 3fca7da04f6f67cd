#include "commands/meeting_history_ipc.hpp"

#include "domain/contracts/common_skills.hpp"
#include "domain/contracts/database_status.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <charconv>

namespace talvaro::commands {
namespace {

namespace persistence = meeting_transcript_persistence;

template <class T>
nlohmann::ordered_json as_json(const T& value)
{
    nlohmann::ordered_json out;
    to_json(out, value);
    return out;
}

// The history stores meetings under whole-number ids; any other text names no stored meeting.
std::optional<std::int64_t> stored_meeting_id(const CommandArguments& arguments)
{
    const auto text = arguments.at("meetingId").get<std::string>();
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return id;
}

using History = std::shared_ptr<const MeetingHistoryCommandState>;

template <class Call>
void bind_query(CommandDispatcher& dispatcher, std::string_view name, History history, Call call)
{
    dispatcher.bind(name, [history = std::move(history), call = std::move(call)](const CommandArguments& arguments) {
        if (!history || !history->query)
            return CommandAnswer::reject(CommandError{std::string(kMeetingHistoryUnavailable)});
        return CommandAnswer::reply(call(*history->query, arguments));
    });
}

template <class Call>
void bind_change(CommandDispatcher& dispatcher, std::string_view name, History history, Call call)
{
    dispatcher.bind(name, [history = std::move(history), call = std::move(call)](const CommandArguments& arguments) {
        if (!history || !history->service)
            return CommandAnswer::reject(CommandError{std::string(kMeetingHistoryUnavailable)});
        return CommandAnswer::reply(call(*history->service, arguments));
    });
}

nlohmann::ordered_json skills_json(const domain::CommonSkillsResult& result)
{
    return nlohmann::ordered_json::parse(domain::to_json_text(result));
}

std::vector<domain::CommonSkill> draft_argument(const CommandArguments& arguments)
{
    std::vector<domain::CommonSkill> draft;
    for (const auto& item : arguments.at("draft"))
        draft.push_back(domain::read_common_skill(item).value());
    return draft;
}

// What the skill picker of this build answers: no dialog, the feature is not available.
domain::CommonSkillsResult pick_common_skill()
{
    return domain::CommonSkillsUnavailable{};
}

// The service contract has no stored list yet; this build keeps none.
domain::CommonSkillsResult no_stored_skills()
{
    return domain::CommonSkillsUnavailable{};
}

}  // namespace

void bind_meeting_history_commands(CommandDispatcher& dispatcher, History history,
                                   std::shared_ptr<const PersistenceCommandState> persistence)
{
    bind_query(dispatcher, "list_meetings", history,
               [](persistence::MeetingHistoryQuery& query, const CommandArguments&) {
                   return as_json(query.list_meetings());
               });
    bind_query(dispatcher, "get_meeting", history,
               [](persistence::MeetingHistoryQuery& query, const CommandArguments& arguments) {
                   const auto id = stored_meeting_id(arguments);
                   if (!id)
                       return as_json(persistence::HistoryQueryResult<persistence::SavedMeetingDetail>::of(
                           persistence::HistoryStatus::InvalidRequest));
                   return as_json(query.get_meeting(*id));
               });
    bind_query(dispatcher, "get_transcript", history,
               [](persistence::MeetingHistoryQuery& query, const CommandArguments& arguments) {
                   const auto id = stored_meeting_id(arguments);
                   if (!id)
                       return as_json(
                           persistence::HistoryQueryResult<std::vector<persistence::SavedTranscriptEntry>>::of(
                               persistence::HistoryStatus::InvalidRequest));
                   return as_json(query.get_transcript(*id));
               });
    bind_change(dispatcher, "delete_meeting", history,
                [](persistence::MeetingHistoryService& service, const CommandArguments& arguments) {
                    const auto id = stored_meeting_id(arguments);
                    if (!id)
                        return as_json(persistence::DeleteMeetingResult{persistence::HistoryStatus::InvalidRequest});
                    return as_json(service.delete_meeting(*id));
                });
    bind_change(dispatcher, "rename_meeting", history,
                [](persistence::MeetingHistoryService& service, const CommandArguments& arguments) {
                    const auto id = stored_meeting_id(arguments);
                    if (!id)
                        return as_json(
                            persistence::RenameMeetingResult{persistence::HistoryStatus::InvalidRequest, std::nullopt});
                    return as_json(service.rename_meeting(*id, arguments.at("title").get<std::string>()));
                });
    dispatcher.bind("get_persistence_state", [persistence](const CommandArguments& arguments) {
        if (!persistence || !persistence->persistence)
            return CommandAnswer::reject(CommandError{std::string(kMeetingPersistenceStatusUnavailable)});
        return CommandAnswer::reply(
            as_json(persistence->persistence->get_state(arguments.at("meetingId").get<std::string>())));
    });
}

void bind_database_status_command(CommandDispatcher& dispatcher, const agent_persistence::DatabaseStateCell& database)
{
    dispatcher.bind("get_database_status", [&database](const CommandArguments&) {
        return CommandAnswer::reply(as_json(agent_persistence::interface_status(database.get_database_status())));
    });
}

void bind_common_skills_commands(CommandDispatcher& dispatcher, std::shared_ptr<const CommonSkillsCommandState> state)
{
    dispatcher.bind("list_common_skills",
                    [](const CommandArguments&) { return CommandAnswer::reply(skills_json(no_stored_skills())); });
    // The picker answers before the service could be asked, so the draft goes no further.
    dispatcher.bind("import_common_skill",
                    [](const CommandArguments&) { return CommandAnswer::reply(skills_json(pick_common_skill())); });
    dispatcher.bind("replace_common_skill",
                    [](const CommandArguments&) { return CommandAnswer::reply(skills_json(pick_common_skill())); });
    dispatcher.bind("remove_common_skill", [state](const CommandArguments& arguments) {
        return CommandAnswer::reply(skills_json(
            state->service->remove_common_skill(draft_argument(arguments), arguments.at("name").get<std::string>())));
    });
    dispatcher.bind("save_common_skills",
                    [](const CommandArguments&) { return CommandAnswer::reply(skills_json(no_stored_skills())); });
    dispatcher.bind("list_meeting_common_skills", [state](const CommandArguments& arguments) {
        return CommandAnswer::reply(
            skills_json(state->service->list_meeting_common_skills(arguments.at("meetingId").get<std::string>())));
    });
}

}  // namespace talvaro::commands
