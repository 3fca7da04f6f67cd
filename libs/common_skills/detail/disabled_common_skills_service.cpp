/*
 * Answers the skills operations without looking at their arguments. Those that return a
 * CommonSkillsResult share one "unavailable" value, while the lookup for a meeting succeeds with
 * an empty list. As nothing is stored, the calls may come in any order.
 */
#include "common_skills/detail/disabled_common_skills_service.hpp"

namespace talvaro::common_skills {

namespace {

domain::CommonSkillsResult not_in_this_build()
{
    return domain::CommonSkillsUnavailable{domain::CommonSkillsUnavailableReason::NotInThisBuild};
}

}  // namespace

// The pool is taken by value and left unnamed, so the parameter is gone once the call is over and
// the service holds no connection through it.
DisabledCommonSkillsService::DisabledCommonSkillsService(std::optional<agent_persistence::sqlite::ConnectionPool>) {}

domain::CommonSkillsResult DisabledCommonSkillsService::list_common_skills()
{
    return not_in_this_build();
}

domain::CommonSkillsResult DisabledCommonSkillsService::import_common_skill(const std::vector<domain::CommonSkill>&,
                                                                            const ChosenSkillFile&)
{
    return not_in_this_build();
}

domain::CommonSkillsResult DisabledCommonSkillsService::replace_common_skill(const std::vector<domain::CommonSkill>&,
                                                                             std::string_view, const ChosenSkillFile&)
{
    return not_in_this_build();
}

domain::CommonSkillsResult DisabledCommonSkillsService::remove_common_skill(const std::vector<domain::CommonSkill>&,
                                                                            std::string_view)
{
    return not_in_this_build();
}

domain::CommonSkillsResult DisabledCommonSkillsService::save_common_skills(const std::vector<domain::CommonSkill>&)
{
    return not_in_this_build();
}

domain::CommonSkillsResult DisabledCommonSkillsService::list_meeting_common_skills(std::string_view)
{
    return not_in_this_build();
}

core::Result<std::vector<domain::CommonSkill>, domain::CommonSkillError>
DisabledCommonSkillsService::common_skills_for_meeting(std::string_view)
{
    // A success, not an error, so a caller preparing a meeting's members can carry on with no
    // skills.
    return std::vector<domain::CommonSkill>{};
}

// There is nothing to clear, so any id is accepted, known or not.
void DisabledCommonSkillsService::clear_meeting_common_skills(std::string_view) {}

}  // namespace talvaro::common_skills
