#include "agent_runtimes/claude/detail/claude_model_settings.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::claude::claude_model_settings_test {
namespace {

namespace fs = std::filesystem;
using agent_client::AgentClientErrorCode;

nlohmann::json model_ids()
{
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& id : domain::supported_model_ids_for_agent_product(domain::AgentProductName::ClaudeCode))
        ids.push_back(id);
    return ids;
}

// Exactly what the application writes for `settings`: two-space indentation, sorted keys, one
// line feed.
std::string written_form(const nlohmann::json& settings)
{
    return settings.dump(2) + "\n";
}

struct timespec modification_time(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mtim;
}

void age(const fs::path& path)
{
    // An hour back, so that any rewrite shows in the modification time.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::size_t entries_in(const fs::path& directory)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

TEST(PrepareClaudeModelSettings, WritesTheModelIdsWhenThereIsNoFile)
{
    ASSERT_FALSE(model_ids().empty());
    test_support::TempDir config("claude-config");
    ASSERT_TRUE(prepare_claude_model_settings(config.path()).has_value());
    const auto path = config.path() / "settings.json";
    EXPECT_EQ(test_support::read_file(path), written_form({{"availableModels", model_ids()}}));
    EXPECT_EQ(entries_in(config.path()), 1u);
}

struct RewriteCase {
    std::string_view name;
    nlohmann::json before;
    bool rewritten;
};

TEST(PrepareClaudeModelSettings, RewritesOnlyWhenTheModelsDiffer)
{
    auto fewer = model_ids();
    fewer.erase(fewer.begin());
    const RewriteCase cases[] = {
        {"same ids", {{"availableModels", model_ids()}}, false},
        {"same ids beside another key", {{"availableModels", model_ids()}, {"theme", "dark"}}, false},
        {"empty object", nlohmann::json::object(), true},
        {"empty list", {{"availableModels", nlohmann::json::array()}}, true},
        {"one id fewer", {{"availableModels", fewer}}, true},
        {"not a list", {{"availableModels", "all"}}, true},
        {"another key only", {{"theme", "dark"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir config("claude-config");
        const auto path = config.path() / "settings.json";
        // Compact, so that even an equal object written anew would change the bytes.
        const auto original = c.before.dump();
        test_support::write_file(path, original);
        age(path);
        const auto before_time = modification_time(path);

        ASSERT_TRUE(prepare_claude_model_settings(config.path()).has_value());

        const auto after_time = modification_time(path);
        const bool same_time = before_time.tv_sec == after_time.tv_sec && before_time.tv_nsec == after_time.tv_nsec;
        if (c.rewritten) {
            auto expected = c.before;
            expected["availableModels"] = model_ids();
            EXPECT_EQ(test_support::read_file(path), written_form(expected));
            EXPECT_FALSE(same_time);
        } else {
            EXPECT_EQ(test_support::read_file(path), original);
            EXPECT_TRUE(same_time);
        }
        EXPECT_EQ(entries_in(config.path()), 1u) << "no temporary file is left behind";
    }
}

TEST(PrepareClaudeModelSettings, ReordersIdsGivenInAnotherOrder)
{
    auto reversed = model_ids();
    if (reversed.size() < 2)
        GTEST_SKIP() << "one model only";
    std::reverse(reversed.begin(), reversed.end());
    test_support::TempDir config("claude-config");
    const auto path = config.path() / "settings.json";
    test_support::write_file(path, written_form({{"availableModels", reversed}}));
    ASSERT_TRUE(prepare_claude_model_settings(config.path()).has_value());
    EXPECT_EQ(test_support::read_file(path), written_form({{"availableModels", model_ids()}}));
}

TEST(PrepareClaudeModelSettings, RefusesAFileThatIsNoObject)
{
    for (const std::string_view text : {"null", "[]", "\"text\"", "3"}) {
        SCOPED_TRACE(text);
        test_support::TempDir config("claude-config");
        test_support::write_file(config.path() / "settings.json", text);
        const auto result = prepare_claude_model_settings(config.path());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code(), AgentClientErrorCode::ModelSelectionFailure);
        EXPECT_EQ(result.error().message(),
                  "Failed to prepare Claude model settings: settings.json must contain a JSON object");
        EXPECT_EQ(test_support::read_file(config.path() / "settings.json"), text);
    }
}

TEST(PrepareClaudeModelSettings, ReportsInvalidJsonAndAFailedWrite)
{
    test_support::TempDir config("claude-config");
    const auto path = config.path() / "settings.json";
    test_support::write_file(path, "{ not json");
    const auto invalid = prepare_claude_model_settings(config.path());
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().code(), AgentClientErrorCode::ModelSelectionFailure);
    EXPECT_TRUE(invalid.error().message().starts_with("Failed to prepare Claude model settings: "));

    test_support::TempDir missing_parent("claude-config");
    const auto unwritable = prepare_claude_model_settings(missing_parent.path() / "absent");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().code(), AgentClientErrorCode::ModelSelectionFailure);
    EXPECT_TRUE(unwritable.error().message().starts_with("Failed to prepare Claude model settings: "));
    EXPECT_NE(unwritable.error().message().find("No such file or directory"), std::string::npos)
        << unwritable.error().message();
}

TEST(ManagedModelPicker, OffersTheSameModelsAsTheSettingsFileAndReplacesTheBuiltInOnes)
{
    const auto picker = managed_model_picker();
    EXPECT_EQ(picker, (nlohmann::json{{"options", model_ids()}, {"replaceBuiltInOptions", true}}));
    EXPECT_EQ(picker.size(), 2u);

    test_support::TempDir config("claude-config");
    ASSERT_TRUE(prepare_claude_model_settings(config.path()).has_value());
    EXPECT_EQ(nlohmann::json::parse(test_support::read_file(config.path() / "settings.json"))["availableModels"],
              picker["options"]);
}

}  // namespace
}  // namespace talvaro::agent_runtimes::claude::claude_model_settings_test
