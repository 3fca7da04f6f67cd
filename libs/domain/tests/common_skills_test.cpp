/*
 * Checks how common skill records and results are written as JSON, how a single skill is read
 * back, and what their debug text looks like. Outputs are compared as whole strings, so a change
 * of key order, spacing or naming shows up here. One constant skill is shared by the three groups.
 */
#include "domain/contracts/common_skills.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::domain::common_skills_test {

using nlohmann::json;

// The content ends in a real line feed, so both the JSON and the debug text must show it escaped
// as a backslash and an n.
const CommonSkill kSkill{"Review", "Reviews code", "review.md", "# Review\n"};

struct ResultCase {
    CommonSkillsResult result;
    std::string_view json_text;
};

TEST(CommonSkillsJson, EveryResultShapeWithItsTagFirst)
{
    // The status tag comes first in each shape. A default-built unavailable result must carry the
    // reason not-in-this-build, as the pair of rows with the same text shows. A failure without a
    // filename leaves that key out.
    const ResultCase cases[] = {
        {CommonSkillsSuccess{{kSkill}},
         R"({"status":"success","skills":[{"name":"Review","description":"Reviews code","filename":"review.md",)"
         R"("content":"# Review\n"}]})"},
        {CommonSkillsSuccess{}, R"({"status":"success","skills":[]})"},
        {CommonSkillsCancelled{}, R"({"status":"cancelled"})"},
        {CommonSkillsUnavailable{}, R"({"status":"unavailable","reason":"not-in-this-build"})"},
        {CommonSkillsUnavailable{CommonSkillsUnavailableReason::NotInThisBuild},
         R"({"status":"unavailable","reason":"not-in-this-build"})"},
        {CommonSkillsUnavailable{CommonSkillsUnavailableReason::NotImplemented},
         R"({"status":"unavailable","reason":"not-implemented"})"},
        {CommonSkillsFailure{{"bad-skill", "Broken", "x.md"}},
         R"({"status":"failure","error":{"code":"bad-skill","message":"Broken","filename":"x.md"}})"},
        {CommonSkillsFailure{{"bad-skill", "Broken", std::nullopt}},
         R"({"status":"failure","error":{"code":"bad-skill","message":"Broken"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_text);
        EXPECT_EQ(to_json_text(c.result), c.json_text);
    }
}

TEST(CommonSkillsReading, AllFourKeysRequired)
{
    // The extra key "x" is skipped; only the four named keys matter.
    auto read = read_common_skill(json::parse(
        R"({"name":"Review","description":"Reviews code","filename":"review.md","content":"# Review\n","x":1})"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, kSkill);
    EXPECT_EQ(read_common_skill(json::parse(R"({"name":"a","description":"b","filename":"c"})")).error().message,
              "missing field `content`");
    // Unlike the agent records, a skill has no array form, so even four strings in the right order
    // are refused by type.
    EXPECT_EQ(read_common_skill(json::parse(R"(["a","b","c","d"])")).error().message,
              "invalid type: sequence, expected struct CommonSkill");
    // Needs the text reader: a parsed tree would hold only the last name, "e", and the repeat
    // would go unnoticed.
    EXPECT_EQ(read_common_skill_text(R"({"name":"a","description":"b","filename":"c","content":"d","name":"e"})")
                  .error()
                  .message,
              "duplicate field `name`");
}

TEST(CommonSkillsDebug, NamesTheTypeAndEachField)
{
    EXPECT_EQ(
        debug_string(kSkill),
        R"(CommonSkill { name: "Review", description: "Reviews code", filename: "review.md", content: "# Review\n" })");
    // Debug text shows an absent filename as None, where the JSON drops the key.
    EXPECT_EQ(debug_string(CommonSkillError{"c", "m", std::nullopt}),
              R"(CommonSkillError { code: "c", message: "m", filename: None })");
    // Results print the bare variant name, so Cancelled and not CommonSkillsCancelled, with fields
    // in braces only where there are some.
    EXPECT_EQ(debug_string(CommonSkillsResult{CommonSkillsCancelled{}}), "Cancelled");
    EXPECT_EQ(debug_string(CommonSkillsResult{CommonSkillsUnavailable{}}), "Unavailable { reason: NotInThisBuild }");
    EXPECT_EQ(debug_string(CommonSkillsResult{CommonSkillsUnavailable{CommonSkillsUnavailableReason::NotImplemented}}),
              "Unavailable { reason: NotImplemented }");
    // The nested error keeps its full type name, and a present filename is wrapped in Some.
    EXPECT_EQ(debug_string(CommonSkillsResult{CommonSkillsFailure{{"c", "m", "f"}}}),
              R"(Failure { error: CommonSkillError { code: "c", message: "m", filename: Some("f") } })");
}

}  // namespace talvaro::domain::common_skills_test
