/*
 * Gives a finished result for each pick, so `apply_selection` replies it and import and replace do
 * not reach the service here.
 */
#include "commands/common_skills/implementation/disabled/common_skill_picker.hpp"

namespace talvaro::commands {

DisabledCommonSkillPicker::DisabledCommonSkillPicker(std::shared_ptr<platform::FileDialogs>) {}

SkillPickerAnswer DisabledCommonSkillPicker::pick_skill_file(std::stop_token)
{
    return domain::CommonSkillsResult{
        domain::CommonSkillsUnavailable{domain::CommonSkillsUnavailableReason::NotInThisBuild}};
}

}  // namespace talvaro::commands
