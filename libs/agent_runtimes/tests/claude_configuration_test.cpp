#include "agent_runtimes/claude/claude_configuration.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::claude::claude_configuration_test {
namespace {

namespace fs = std::filesystem;
using agent_client::AgentClientErrorCode;

struct Tree {
    test_support::TempDir root{"claude-configuration"};
    fs::path workspace = root.path() / "workspace";
    ClaudeManagedSettingsPaths managed{root.path() / "etc" / "claude-code" / "managed-settings.json"};

    Tree()
    {
        fs::create_directories(workspace);
        fs::create_directories(managed.managed_settings_file.parent_path());
    }
};

TEST(ClaudeManagedSettingsPaths, DefaultToTheLinuxLocationWithTheFolderBesideIt)
{
    const ClaudeManagedSettingsPaths paths;
    EXPECT_EQ(paths.managed_settings_file, fs::path("/etc/claude-code/managed-settings.json"));
    EXPECT_EQ(paths.managed_settings_directory(), fs::path("/etc/claude-code/managed-settings.d"));
}

TEST(ClaudeConfigurationSources, AreTheWorkspaceSourcesThenTheManagedOnes)
{
    const ClaudeManagedSettingsPaths managed{"/m/managed-settings.json"};
    const auto sources = claude_configuration_sources("/w", managed);
    const std::vector<fs::path> expected = {"/w/.claude/settings.json", "/w/.claude/settings.local.json",
                                            "/w/.mcp.json", "/m/managed-settings.json", "/m/managed-settings.d"};
    EXPECT_EQ(sources, expected);
}

enum class Kind { File, Directory, DanglingLink };

TEST(RejectClaudeConfiguration, RefusesEachSourceWithItsPathWhateverIsThere)
{
    for (std::size_t index = 0; index < 5; ++index) {
        for (const auto kind : {Kind::File, Kind::Directory, Kind::DanglingLink}) {
            SCOPED_TRACE(testing::Message() << "source " << index << " kind " << static_cast<int>(kind));
            Tree tree;
            const auto source = claude_configuration_sources(tree.workspace, tree.managed)[index];
            fs::create_directories(source.parent_path());
            if (kind == Kind::File)
                test_support::write_file(source, "{}");
            else if (kind == Kind::Directory)
                fs::create_directory(source);
            else
                fs::create_symlink(tree.root.path() / "missing", source);

            const auto single = reject_claude_configuration(source);
            ASSERT_FALSE(single.has_value());
            EXPECT_EQ(single.error().message(), "Claude configuration is not allowed: " + source.string());
            EXPECT_EQ(single.error().code(), AgentClientErrorCode::UnsupportedCapability);

            const auto all = reject_claude_configurations(tree.workspace, tree.managed);
            ASSERT_FALSE(all.has_value());
            EXPECT_EQ(all.error().message(), "Claude configuration is not allowed: " + source.string());
        }
    }
}

TEST(RejectClaudeConfiguration, PassesAnEmptyTreeAndNamesTheFirstSourceWhenSeveralExist)
{
    Tree tree;
    EXPECT_TRUE(reject_claude_configurations(tree.workspace, tree.managed).has_value());
    EXPECT_TRUE(reject_claude_configuration(tree.workspace / "nothing" / "below").has_value());

    test_support::write_file(tree.workspace / ".mcp.json", "{}");
    test_support::write_file(tree.managed.managed_settings_file, "{}");
    const auto result = reject_claude_configurations(tree.workspace, tree.managed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "Claude configuration is not allowed: " + (tree.workspace / ".mcp.json").string());
}

TEST(RejectClaudeConfiguration, ReportsAPathThatCannotBeExamined)
{
    Tree tree;
    test_support::write_file(tree.workspace / "file", "x");
    // A path below a regular file cannot be looked at: ENOTDIR is no "not found".
    const auto result = reject_claude_configuration(tree.workspace / "file" / ".mcp.json");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message().find("Not a directory"), std::string::npos) << result.error().message();
}

struct SettingsCase {
    std::string_view text;
    bool passes;
};

constexpr SettingsCase kSettingsCases[] = {
    {"{}", true},
    {R"({"availableModels": []})", true},
    {R"({"availableModels": ["a", "b"]})", true},
    {R"({"availableModels": "anything"})", true},
    {R"({"model": "x"})", false},
    {R"({"availableModels": [], "env": {}})", false},
    {"null", false},
    {"[]", false},
    {R"("availableModels")", false},
};

TEST(VerifyClaudeRuntimeSettings, AcceptsOnlyAnObjectOfManagedKeys)
{
    for (const auto& c : kSettingsCases) {
        SCOPED_TRACE(c.text);
        test_support::TempDir config("claude-config");
        test_support::write_file(config.path() / "settings.json", c.text);
        const auto result = verify_claude_runtime_settings(config.path());
        EXPECT_EQ(result.has_value(), c.passes);
        if (!c.passes && !result.has_value()) {
            EXPECT_EQ(result.error().message(), "Claude runtime settings contain unmanaged configuration");
            EXPECT_EQ(result.error().code(), AgentClientErrorCode::UnsupportedCapability);
        }
    }
}

TEST(VerifyClaudeRuntimeSettings, PassesWithoutAFileAndReportsUnreadableOrInvalidOnes)
{
    test_support::TempDir config("claude-config");
    EXPECT_TRUE(verify_claude_runtime_settings(config.path()).has_value());
    EXPECT_TRUE(verify_claude_runtime_settings(config.path() / "missing").has_value());

    test_support::write_file(config.path() / "settings.json", "{ not json");
    const auto invalid = verify_claude_runtime_settings(config.path());
    ASSERT_FALSE(invalid.has_value());
    EXPECT_NE(invalid.error().message(), "Claude runtime settings contain unmanaged configuration");

    fs::remove(config.path() / "settings.json");
    fs::create_directory(config.path() / "settings.json");
    const auto directory = verify_claude_runtime_settings(config.path());
    ASSERT_FALSE(directory.has_value());
    EXPECT_NE(directory.error().message().find("Is a directory"), std::string::npos) << directory.error().message();
}

}  // namespace
}  // namespace talvaro::agent_runtimes::claude::claude_configuration_test
