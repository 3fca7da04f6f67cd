#pragma once

#include "core/result.hpp"
#include "domain/contracts/common_skills.hpp"

#include <string_view>
#include <vector>

namespace talvaro::common_skills {

// Skills the Host gives to every member of a meeting.
class CommonSkillsService {
public:
    virtual ~CommonSkillsService() = default;

    virtual domain::CommonSkillsResult import_common_skill(const std::vector<domain::CommonSkill>& current,
                                                           const domain::CommonSkill& skill) = 0;
    virtual domain::CommonSkillsResult replace_common_skill(const std::vector<domain::CommonSkill>& current,
                                                            std::string_view skill_name,
                                                            const domain::CommonSkill& skill) = 0;
    virtual domain::CommonSkillsResult remove_common_skill(const std::vector<domain::CommonSkill>& current,
                                                           std::string_view skill_name) = 0;
    virtual domain::CommonSkillsResult list_meeting_common_skills(std::string_view meeting_id) = 0;
    // The skills a meeting's members are prepared with.
    virtual core::Result<std::vector<domain::CommonSkill>, domain::CommonSkillError>
    common_skills_for_meeting(std::string_view meeting_id) = 0;
    virtual void clear_meeting_common_skills(std::string_view meeting_id) = 0;
};

}  // namespace talvaro::common_skills
