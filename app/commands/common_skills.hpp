#pragma once

// The common-skills commands. They only route: import and replace ask the skill picker first and
// join its answer to the service (`apply_selection`); the others call the service; every command
// replies the service's result unchanged.

#include "commands/ipc_builder.hpp"
#include "common_skills/common_skills_service.hpp"
#include "domain/contracts/common_skills.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <variant>
#include <vector>

namespace talvaro::commands {

struct CommonSkillsCommandState {
    std::shared_ptr<common_skills::CommonSkillsService> service;
};

// The Host closed the picker without choosing a file.
struct NothingChosen {
    bool operator==(const NothingChosen&) const = default;
};

// A chosen file, nothing chosen, or a finished result that ends the command (when no picking
// can take place).
using SkillPickerAnswer = std::variant<common_skills::ChosenSkillFile, NothingChosen, domain::CommonSkillsResult>;

class CommonSkillPicker {
public:
    virtual ~CommonSkillPicker() = default;
    // Blocks its worker until the Host answers; a stop request ends the wait.
    virtual SkillPickerAnswer pick_skill_file(std::stop_token stop) = 0;
};

// A finished result is the reply and the service is not called; nothing chosen is "cancelled";
// a chosen file is imported into the draft, or replaces `replacing_name` when one is given.
domain::CommonSkillsResult apply_selection(common_skills::CommonSkillsService& service,
                                           const std::vector<domain::CommonSkill>& draft,
                                           std::optional<std::string_view> replacing_name, SkillPickerAnswer answer);

// list_common_skills, import_common_skill, replace_common_skill, remove_common_skill,
// save_common_skills, list_meeting_common_skills.
void bind_common_skills_commands(CommandDispatcher& dispatcher, std::shared_ptr<const CommonSkillsCommandState> state,
                                 std::shared_ptr<CommonSkillPicker> picker);

}  // namespace talvaro::commands
