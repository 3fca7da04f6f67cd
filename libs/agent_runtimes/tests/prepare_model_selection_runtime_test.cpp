/*
 * Checks how prepare_model_selection_runtime treats an agent type and an environment map. For
 * Claude Code it writes settings.json into the directory named by CLAUDE_CONFIG_DIR; for the other
 * products, or no product, it succeeds and leaves that directory empty. Failures are matched by
 * error code and exact message. Cases that touch files use a temporary directory of their own.
 */
#include "agent_runtimes/claude/detail/claude_model_settings.hpp"
#include "agent_runtimes/model_selection/detail/prepare_model_selection_runtime.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_runtimes::model_selection::prepare_model_selection_runtime_test {
namespace {

namespace fs = std::filesystem;
using agent_client::AgentClientErrorCode;
using agent_client::EnvironmentMap;
using domain::AgentProductName;

domain::AgentType agent_type(std::optional<AgentProductName> product)
{
    domain::AgentType type;
    if (product)
        type.product = domain::AgentProduct{*product, std::nullopt};
    return type;
}

TEST(PrepareModelSelectionRuntime, WritesTheClaudeModelSettingsIntoItsConfigurationDirectory)
{
    test_support::TempDir dir;
    ASSERT_TRUE(prepare_model_selection_runtime(agent_type(AgentProductName::ClaudeCode),
                                                {{"CLAUDE_CONFIG_DIR", dir.path().string()}}));
    // The expected options come from managed_model_picker(), so a change to the model list needs
    // no edit here.
    const auto settings = nlohmann::json::parse(test_support::read_file(dir.path() / "settings.json"));
    EXPECT_EQ(settings["availableModels"], claude::managed_model_picker()["options"]);
}

TEST(PrepareModelSelectionRuntime, DoesNothingForTheOtherProducts)
{
    test_support::TempDir dir;
    // The last entry is an empty optional: an agent type that names no product must be accepted
    // too.
    for (const auto product : {std::optional(AgentProductName::Codex), std::optional(AgentProductName::GrokBuild),
                               std::optional<AgentProductName>()}) {
        EXPECT_TRUE(prepare_model_selection_runtime(agent_type(product), {{"CLAUDE_CONFIG_DIR", dir.path().string()}}));
        // An empty environment is fine here, though the same input is an error for Claude Code.
        EXPECT_TRUE(prepare_model_selection_runtime(agent_type(product), {}));
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PrepareModelSelectionRuntime, NeedsAClaudeConfigurationDirectory)
{
    // Unset, set but empty, and HOME alone: the last shows that no directory is derived from HOME.
    for (const auto& environment :
         {EnvironmentMap{}, EnvironmentMap{{"CLAUDE_CONFIG_DIR", ""}}, EnvironmentMap{{"HOME", "/home/h"}}}) {
        const auto prepared = prepare_model_selection_runtime(agent_type(AgentProductName::ClaudeCode), environment);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::ModelSelectionFailure);
        EXPECT_EQ(prepared.error().message(), "Claude model settings require CLAUDE_CONFIG_DIR");
    }
}

TEST(PrepareModelSelectionRuntime, ReportsAClaudeSettingsFileItCannotManage)
{
    test_support::TempDir dir;
    // An array is valid JSON, so the file parses and fails on its top-level type instead.
    test_support::write_file(dir.path() / "settings.json", "[]");
    const auto prepared = prepare_model_selection_runtime(agent_type(AgentProductName::ClaudeCode),
                                                          {{"CLAUDE_CONFIG_DIR", dir.path().string()}});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::ModelSelectionFailure);
    EXPECT_EQ(prepared.error().message(),
              "Failed to prepare Claude model settings: settings.json must contain a JSON object");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::model_selection::prepare_model_selection_runtime_test
