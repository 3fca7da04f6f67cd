#include "common_skills/implementation/selected.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::common_skills {
namespace {

const domain::CommonSkill kSkill{"review", "Reviews code", "review.md", "# Review"};

TEST(DisabledCommonSkillsService, ChangesAndListingsAnswerNotImplemented)
{
    CommonSkillsServiceImplementation service(std::nullopt);
    const std::vector<domain::CommonSkill> current{kSkill};
    const domain::CommonSkillsResult answers[] = {
        service.import_common_skill(current, kSkill),
        service.replace_common_skill(current, "review", kSkill),
        service.remove_common_skill(current, "review"),
        service.list_meeting_common_skills("meeting-1-0"),
    };
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, domain::CommonSkillsResult(domain::CommonSkillsUnavailable{}));
        EXPECT_EQ(domain::common_skills_result_json(answer).dump(),
                  R"({"status":"unavailable","reason":"not-implemented"})");
    }
}

TEST(DisabledCommonSkillsService, AMeetingGetsNoSkills)
{
    CommonSkillsServiceImplementation service;
    auto skills = service.common_skills_for_meeting("meeting-1-0");
    ASSERT_TRUE(skills.has_value());
    EXPECT_TRUE(skills->empty());
    service.clear_meeting_common_skills("meeting-1-0");
    EXPECT_TRUE(service.common_skills_for_meeting("meeting-1-0")->empty());
}

}  // namespace
}  // namespace talvaro::common_skills
