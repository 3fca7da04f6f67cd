#pragma once

#include "core/result.hpp"
#include "domain/contracts/common_skills.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::common_skills {

// A skill file the Host chose: its file name and its text, as the picker read them.
struct ChosenSkillFile {
    std::string filename;
    std::string content;
    bool operator==(const ChosenSkillFile&) const = default;
};

// Skills the Host gives to every member of a meeting. The interface edits them as a draft that it
// hands in full to every operation; only `save_common_skills` stores it. Every operation reports
// its outcome inside the result, never as an error.
class CommonSkillsService {
public:
    virtual ~CommonSkillsService() = default;

    virtual domain::CommonSkillsResult list_common_skills() = 0;
    virtual domain::CommonSkillsResult import_common_skill(const std::vector<domain::CommonSkill>& draft,
                                                           const ChosenSkillFile& file) = 0;
    virtual domain::CommonSkillsResult replace_common_skill(const std::vector<domain::CommonSkill>& draft,
                                                            std::string_view skill_name,
                                                            const ChosenSkillFile& file) = 0;
    virtual domain::CommonSkillsResult remove_common_skill(const std::vector<domain::CommonSkill>& draft,
                                                           std::string_view skill_name) = 0;
    virtual domain::CommonSkillsResult save_common_skills(const std::vector<domain::CommonSkill>& draft) = 0;
    virtual domain::CommonSkillsResult list_meeting_common_skills(std::string_view meeting_id) = 0;
    // The skills a meeting's members are prepared with.
    virtual core::Result<std::vector<domain::CommonSkill>, domain::CommonSkillError>
    common_skills_for_meeting(std::string_view meeting_id) = 0;
    virtual void clear_meeting_common_skills(std::string_view meeting_id) = 0;
};

}  // namespace talvaro::common_skills
