#pragma once

#include "agent_persistence/sqlite/connection_pool.hpp"
#include "common_skills/common_skills_service.hpp"
#include "core/result.hpp"

#include <optional>

namespace talvaro::common_skills {

// Common skills are not part of this build: every operation answers "unavailable" with that
// reason, a meeting gets no skills. Holds no state and touches neither the database nor the disk.
class DisabledCommonSkillsService final : public CommonSkillsService {
public:
    // The database handle is accepted so that start-up reads the same with any implementation;
    // it is not kept.
    explicit DisabledCommonSkillsService(
        std::optional<agent_persistence::sqlite::ConnectionPool> database = std::nullopt);

    domain::CommonSkillsResult list_common_skills() override;
    domain::CommonSkillsResult import_common_skill(const std::vector<domain::CommonSkill>& draft,
                                                   const ChosenSkillFile& file) override;
    domain::CommonSkillsResult replace_common_skill(const std::vector<domain::CommonSkill>& draft,
                                                    std::string_view skill_name, const ChosenSkillFile& file) override;
    domain::CommonSkillsResult remove_common_skill(const std::vector<domain::CommonSkill>& draft,
                                                   std::string_view skill_name) override;
    domain::CommonSkillsResult save_common_skills(const std::vector<domain::CommonSkill>& draft) override;
    domain::CommonSkillsResult list_meeting_common_skills(std::string_view meeting_id) override;
    core::Result<std::vector<domain::CommonSkill>, domain::CommonSkillError>
    common_skills_for_meeting(std::string_view meeting_id) override;
    void clear_meeting_common_skills(std::string_view meeting_id) override;
};

}  // namespace talvaro::common_skills
