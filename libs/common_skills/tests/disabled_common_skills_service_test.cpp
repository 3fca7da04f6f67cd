/*
 * Checks the skills service through the alias the build selects, so choosing another
 * implementation there would run these tests against it. One test covers the operations that
 * answer "unavailable", the other the meeting lookup, which succeeds with nothing.
 */
#include "common_skills/implementation/selected.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::common_skills {
namespace {

const domain::CommonSkill kSkill{"review", "Reviews code", "review.md", "# Review"};
const ChosenSkillFile kFile{"review.md", "# Review"};

TEST(DisabledCommonSkillsService, EveryOperationAnswersNotInThisBuild)
{
    CommonSkillsServiceImplementation service(std::nullopt);
    // Runs with a filled and an empty draft, to show that the answer does not depend on the
    // content handed in.
    for (const std::vector<domain::CommonSkill>& draft :
         {std::vector<domain::CommonSkill>{kSkill}, std::vector<domain::CommonSkill>{}}) {
        const domain::CommonSkillsResult answers[] = {
            service.list_common_skills(),
            service.import_common_skill(draft, kFile),
            service.replace_common_skill(draft, "review", kFile),
            service.remove_common_skill(draft, "review"),
            service.save_common_skills(draft),
            service.list_meeting_common_skills("meeting-1-0"),
        };
        for (const auto& answer : answers) {
            EXPECT_EQ(answer,
                      domain::CommonSkillsResult(
                          domain::CommonSkillsUnavailable{domain::CommonSkillsUnavailableReason::NotInThisBuild}));
            // Compares the exact text, so a change in the spelling or order of the JSON members
            // fails here even when the values above are equal.
            EXPECT_EQ(domain::common_skills_result_json(answer).dump(),
                      R"({"status":"unavailable","reason":"not-in-this-build"})");
        }
    }
}

TEST(DisabledCommonSkillsService, AMeetingGetsNoSkills)
{
    CommonSkillsServiceImplementation service;
    auto skills = service.common_skills_for_meeting("meeting-1-0");
    // Stops the test on an error, because the next line reads through the result.
    ASSERT_TRUE(skills.has_value());
    EXPECT_TRUE(skills->empty());
    service.clear_meeting_common_skills("meeting-1-0");
    EXPECT_TRUE(service.common_skills_for_meeting("meeting-1-0")->empty());
}

}  // namespace
}  // namespace talvaro::common_skills
