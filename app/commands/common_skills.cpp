/*
 * Reads the commands' JSON arguments into domain values, calls the service and turns its results
 * into ordered JSON replies. No draft is kept here between calls: import, replace, remove and save
 * get the whole draft as an argument, so a command depends only on what it is given and on the
 * service. Import and replace share one handler that waits for the picker before it reads the
 * draft. Handlers hold shared pointers, so the state and the picker live as long as the bound
 * commands.
 */
#include "commands/common_skills.hpp"

#include <string>

namespace talvaro::commands {
namespace {

nlohmann::ordered_json reply_json(const domain::CommonSkillsResult& result)
{
    return domain::common_skills_result_json(result);
}

// The signature has checked every item, so reading one cannot fail here.
std::vector<domain::CommonSkill> draft_argument(const CommandArguments& arguments)
{
    std::vector<domain::CommonSkill> draft;
    for (const auto& item : arguments.at("draft"))
        draft.push_back(domain::read_common_skill(item).value());
    return draft;
}

std::string text_argument(const CommandArguments& arguments, std::string_view wire_name)
{
    return arguments.at(wire_name).get<std::string>();
}

using State = std::shared_ptr<const CommonSkillsCommandState>;
using Picker = std::shared_ptr<CommonSkillPicker>;

// One handler serves both picking commands; `replaces` decides whether "replacingName" is read, so
// it must be true only for a command whose signature has that argument.
void bind_picking(CommandDispatcher& dispatcher, std::string_view name, State state, Picker picker, bool replaces)
{
    dispatcher.bind(name,
                    [state = std::move(state), picker = std::move(picker),
                     replaces](const CommandArguments& arguments) -> CommandReply {
                        auto answer = picker->pick_skill_file(arguments.stop());
                        std::optional<std::string> replacing_name;
                        if (replaces)
                            replacing_name = text_argument(arguments, "replacingName");
                        // The optional string becomes an optional view into `replacing_name`,
                        // which stays alive until the call returns.
                        return reply_json(apply_selection(*state->service, draft_argument(arguments), replacing_name,
                                                          std::move(answer)));
                    });
}

}  // namespace

domain::CommonSkillsResult apply_selection(common_skills::CommonSkillsService& service,
                                           const std::vector<domain::CommonSkill>& draft,
                                           std::optional<std::string_view> replacing_name, SkillPickerAnswer answer)
{
    // `answer` is this function's own copy, so the result can be moved out of it.
    if (auto* finished = std::get_if<domain::CommonSkillsResult>(&answer))
        return std::move(*finished);
    if (std::holds_alternative<NothingChosen>(answer))
        return domain::CommonSkillsCancelled{};
    const auto& file = std::get<common_skills::ChosenSkillFile>(answer);
    // Presence decides, not content: an empty name still goes to the replace call.
    if (replacing_name)
        return service.replace_common_skill(draft, *replacing_name, file);
    return service.import_common_skill(draft, file);
}

void bind_common_skills_commands(CommandDispatcher& dispatcher, State state, Picker picker)
{
    dispatcher.bind("list_common_skills", [state](const CommandArguments&) -> CommandReply {
        return reply_json(state->service->list_common_skills());
    });
    bind_picking(dispatcher, "import_common_skill", state, picker, false);
    bind_picking(dispatcher, "replace_common_skill", state, picker, true);
    dispatcher.bind("remove_common_skill", [state](const CommandArguments& arguments) {
        return reply_json(
            state->service->remove_common_skill(draft_argument(arguments), text_argument(arguments, "name")));
    });
    dispatcher.bind("save_common_skills", [state](const CommandArguments& arguments) -> CommandReply {
        return reply_json(state->service->save_common_skills(draft_argument(arguments)));
    });
    dispatcher.bind("list_meeting_common_skills", [state](const CommandArguments& arguments) {
        return reply_json(state->service->list_meeting_common_skills(text_argument(arguments, "meetingId")));
    });
}

}  // namespace talvaro::commands
