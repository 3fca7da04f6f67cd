#include "commands/common_skills.hpp"
#include "commands/common_skills/implementation/disabled/common_skill_picker.hpp"
#include "commands/testing/command_harness.hpp"
#include "common_skills/implementation/selected.hpp"
#include "core/task_runner.hpp"
#include "platform/testing/recording_file_dialogs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace talvaro::commands {
namespace {

using json = nlohmann::json;
using domain::CommonSkill;
using domain::CommonSkillsResult;
using testing::invoke;

const json kSkillJson{{"name", "review"}, {"description", "d"}, {"filename", "review.md"}, {"content", "c"}};

TEST(CommonSkillsCommands, EveryCommandRepliesUnavailableNotInThisBuildAndNoWindowOpens)
{
    core::TaskRunner runner;
    CommandDispatcher dispatcher{runner};
    auto dialogs = std::make_shared<platform::testing::RecordingFileDialogs>();
    bind_common_skills_commands(dispatcher,
                                std::make_shared<const CommonSkillsCommandState>(CommonSkillsCommandState{
                                    std::make_shared<common_skills::CommonSkillsServiceImplementation>()}),
                                std::make_shared<DisabledCommonSkillPicker>(dialogs));
    for (const auto& draft : {json::array(), json::array({kSkillJson}), json::array({kSkillJson, kSkillJson})}) {
        const std::pair<std::string, json> invocations[] = {
            {"list_common_skills", json::object()},
            {"import_common_skill", {{"draft", draft}}},
            {"replace_common_skill", {{"draft", draft}, {"replacingName", "review"}}},
            {"remove_common_skill", {{"draft", draft}, {"name", "review"}}},
            {"save_common_skills", {{"draft", draft}}},
            {"list_meeting_common_skills", {{"meetingId", "meeting-1700000000000-ab"}}},
        };
        for (const auto& [name, arguments] : invocations) {
            SCOPED_TRACE(name + " " + arguments.dump());
            const auto answer = invoke(dispatcher, name, arguments);
            EXPECT_TRUE(answer.resolved);
            EXPECT_EQ(answer.value.dump(), R"({"status":"unavailable","reason":"not-in-this-build"})");
        }
    }
    EXPECT_EQ(dialogs->files_opened(), 0u);
    EXPECT_EQ(dialogs->folders_opened(), 0u);
}

// Answers each operation with a result that names it, and records what it was handed.
class RecordingCommonSkillsService final : public common_skills::CommonSkillsService {
public:
    struct Call {
        std::string operation;
        std::vector<CommonSkill> draft;
        std::string name;
        common_skills::ChosenSkillFile file;
        bool operator==(const Call&) const = default;
    };

    CommonSkillsResult list_common_skills() override { return answer({"list", {}, {}, {}}); }
    CommonSkillsResult import_common_skill(const std::vector<CommonSkill>& draft,
                                           const common_skills::ChosenSkillFile& file) override
    {
        return answer({"import", draft, {}, file});
    }
    CommonSkillsResult replace_common_skill(const std::vector<CommonSkill>& draft, std::string_view name,
                                            const common_skills::ChosenSkillFile& file) override
    {
        return answer({"replace", draft, std::string(name), file});
    }
    CommonSkillsResult remove_common_skill(const std::vector<CommonSkill>& draft, std::string_view name) override
    {
        return answer({"remove", draft, std::string(name), {}});
    }
    CommonSkillsResult save_common_skills(const std::vector<CommonSkill>& draft) override
    {
        return answer({"save", draft, {}, {}});
    }
    CommonSkillsResult list_meeting_common_skills(std::string_view meeting_id) override
    {
        return answer({"meeting", {}, std::string(meeting_id), {}});
    }
    core::Result<std::vector<CommonSkill>, domain::CommonSkillError>
    common_skills_for_meeting(std::string_view) override
    {
        return std::vector<CommonSkill>{};
    }
    void clear_meeting_common_skills(std::string_view) override {}

    std::vector<Call> calls;

private:
    CommonSkillsResult answer(Call call)
    {
        calls.push_back(call);
        return domain::CommonSkillsFailure{{call.operation, "recorded", std::nullopt}};
    }
};

TEST(CommonSkillsApplySelection, JoinsEachPickerAnswerToTheService)
{
    const CommonSkill skill{"review", "Reviews code", "review.md", "# Review"};
    const std::vector<CommonSkill> draft{skill};
    const common_skills::ChosenSkillFile file{"lint.md", "# Lint"};
    const CommonSkillsResult finished =
        domain::CommonSkillsUnavailable{domain::CommonSkillsUnavailableReason::NotImplemented};
    using Call = RecordingCommonSkillsService::Call;
    struct Case {
        std::string_view label;
        std::optional<std::string_view> replacing_name;
        SkillPickerAnswer answer;
        CommonSkillsResult expected;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"finished, import", std::nullopt, finished, finished, {}},
        {"finished, replace", "review", finished, finished, {}},
        {"nothing chosen, import", std::nullopt, NothingChosen{}, domain::CommonSkillsCancelled{}, {}},
        {"nothing chosen, replace", "review", NothingChosen{}, domain::CommonSkillsCancelled{}, {}},
        {"chosen, import",
         std::nullopt,
         file,
         domain::CommonSkillsFailure{{"import", "recorded", std::nullopt}},
         {{"import", draft, "", file}}},
        {"chosen, replace",
         "review",
         file,
         domain::CommonSkillsFailure{{"replace", "recorded", std::nullopt}},
         {{"replace", draft, "review", file}}},
        {"chosen, replace by an empty name",
         "",
         file,
         domain::CommonSkillsFailure{{"replace", "recorded", std::nullopt}},
         {{"replace", draft, "", file}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingCommonSkillsService service;
        EXPECT_EQ(apply_selection(service, draft, c.replacing_name, c.answer), c.expected);
        EXPECT_EQ(service.calls, c.calls);
    }
}

// Answers what it is scripted to, once per pick.
class ScriptedPicker final : public CommonSkillPicker {
public:
    explicit ScriptedPicker(SkillPickerAnswer answer) : answer_(std::move(answer)) {}
    SkillPickerAnswer pick_skill_file(std::stop_token) override { return answer_; }

private:
    SkillPickerAnswer answer_;
};

TEST(CommonSkillsCommands, EachCommandReachesItsOwnOperationWithItsArguments)
{
    core::TaskRunner runner;
    CommandDispatcher dispatcher{runner};
    auto service = std::make_shared<RecordingCommonSkillsService>();
    const common_skills::ChosenSkillFile file{"lint.md", "# Lint"};
    bind_common_skills_commands(dispatcher,
                                std::make_shared<const CommonSkillsCommandState>(CommonSkillsCommandState{service}),
                                std::make_shared<ScriptedPicker>(file));
    const std::vector<CommonSkill> draft{domain::read_common_skill(kSkillJson).value()};
    using Call = RecordingCommonSkillsService::Call;
    struct Case {
        std::string name;
        json arguments;
        Call call;
    };
    const Case cases[] = {
        {"list_common_skills", json::object(), {"list", {}, "", {}}},
        {"import_common_skill", {{"draft", {kSkillJson}}}, {"import", draft, "", file}},
        {"replace_common_skill",
         {{"draft", {kSkillJson}}, {"replacingName", "review"}},
         {"replace", draft, "review", file}},
        {"remove_common_skill", {{"draft", {kSkillJson}}, {"name", "review"}}, {"remove", draft, "review", {}}},
        {"save_common_skills", {{"draft", {kSkillJson}}}, {"save", draft, "", {}}},
        {"list_meeting_common_skills", {{"meetingId", "m-1"}}, {"meeting", {}, "m-1", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->calls.clear();
        const auto answer = invoke(dispatcher, c.name, c.arguments);
        EXPECT_TRUE(answer.resolved);
        EXPECT_EQ(answer.value["status"], "failure");
        EXPECT_EQ(answer.value["error"]["code"], c.call.operation);
        EXPECT_EQ(service->calls, std::vector<Call>{c.call});
    }
}

}  // namespace
}  // namespace talvaro::commands
