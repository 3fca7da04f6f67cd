#include "agent_runtimes/claude/claude_auth_login.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::claude::claude_auth_login_test {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeAuthArguments, FollowTheAdapterScript)
{
    EXPECT_EQ(claude_login_arguments(), (std::vector<std::string>{"--cli", "auth", "login", "--claudeai"}));
    EXPECT_EQ(claude_logout_arguments(), (std::vector<std::string>{"--cli", "auth", "logout"}));
    EXPECT_EQ(kClaudeLoginLabel, "Claude login");
    EXPECT_EQ(kClaudeLogoutLabel, "Claude auth");
}

TEST(ClaudeAuthProcess, StartsFromAnEmptyEnvironmentInTheConfigurationDirectory)
{
    const std::vector<std::string> args = {"/data/agents/claude/index.js", "--cli", "auth", "logout"};
    const auto bare = claude_auth_process("/opt/node/bin/node", args, std::nullopt);
    EXPECT_EQ(bare.program, "/opt/node/bin/node");
    EXPECT_EQ(bare.args, args);
    EXPECT_EQ(bare.environment, std::optional<AuthEnvironment>(AuthEnvironment{}));
    EXPECT_FALSE(bare.working_directory.has_value());
    EXPECT_FALSE(bare.pipe_stdin);
    EXPECT_TRUE(bare.pipe_stdout);
    EXPECT_TRUE(bare.pipe_stderr);

    const AuthEnvironment environment = {{"CLAUDE_CONFIG_DIR", "/data/config"}, {"HOME", "/home/ada"}};
    const auto configured = claude_auth_process("/opt/node/bin/node", args, environment);
    EXPECT_EQ(configured.environment, std::optional<AuthEnvironment>(environment));
    EXPECT_EQ(configured.working_directory, std::optional<fs::path>("/data/config"));

    const auto without_config = claude_auth_process("/opt/node/bin/node", args, AuthEnvironment{{"HOME", "/h"}});
    EXPECT_FALSE(without_config.working_directory.has_value());
}

TEST(ClaudeAuthProcess, RunsTheOwnExecutableAsNode)
{
    const auto self = fs::read_symlink("/proc/self/exe");
    const auto own = claude_auth_process(self, {}, std::nullopt);
    EXPECT_EQ(own.environment, std::optional<AuthEnvironment>(AuthEnvironment{{"ELECTRON_RUN_AS_NODE", "1"}}));
    // Compared component by component: a trailing separator names the same file.
    const auto spelled = claude_auth_process(self.string() + "/", {}, AuthEnvironment{{"A", "b"}});
    EXPECT_EQ(spelled.environment,
              std::optional<AuthEnvironment>(AuthEnvironment{{"A", "b"}, {"ELECTRON_RUN_AS_NODE", "1"}}));
}

struct RunCase {
    std::string_view name;
    std::string_view script;
    std::string_view label;
    std::optional<std::string_view> error;
};

constexpr RunCase kRunCases[] = {
    {"success with output", "echo signed in; echo note >&2; exit 0", "Claude login", std::nullopt},
    {"error output", "printf '  \\n token expired \\n\\t' >&2; exit 1", "Claude login",
     "Claude login failed: token expired"},
    {"white space only", "printf ' \\n\\t ' >&2; exit 1", "Claude login", "Claude login exited with code 1"},
    {"silent", "exit 7", "Claude auth", "Claude auth exited with code 7"},
    {"signal", "kill -9 $$", "Claude auth", "Claude auth exited with code unknown"},
    {"invalid UTF-8", "printf 'bad \\377 byte' >&2; exit 2", "Claude login",
     "Claude login failed: bad \xEF\xBF\xBD byte"},
    {"empty environment", "[ -z \"$HOME\" ] || exit 3", "Claude login", std::nullopt},
    {"null input", "if read line; then exit 4; fi", "Claude login", std::nullopt},
};

TEST(RunClaudeAuthCommand, JudgesTheExitByTable)
{
    for (const auto& c : kRunCases) {
        SCOPED_TRACE(c.name);
        const auto result = run_claude_auth_command("/bin/sh", {"-c", std::string(c.script)}, c.label, std::nullopt);
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << result.error().display();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().display(), *c.error);
        }
    }
}

TEST(RunClaudeAuthCommand, GivesTheChildItsEnvironmentAndWorkingDirectory)
{
    test_support::TempDir config("claude-config");
    const auto directory = fs::canonical(config.path());
    const AuthEnvironment environment = {{"CLAUDE_CONFIG_DIR", directory.string()}, {"MARK", "set"}};
    const auto result = run_claude_auth_command(
        "/bin/sh",
        {"-c", "[ \"$(pwd -P)\" = \"$CLAUDE_CONFIG_DIR\" ] && [ \"$MARK\" = set ] || { echo wrong >&2; exit 1; }"},
        "Claude login", environment);
    EXPECT_TRUE(result.has_value()) << result.error().display();
}

TEST(RunClaudeAuthCommand, ReportsAProgramThatCannotStart)
{
    test_support::TempDir root("claude-auth");
    const auto result = run_claude_auth_command(root.path() / "missing-node", {}, "Claude login", std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find("No such file or directory"), std::string::npos)
        << result.error().display();
}

}  // namespace
}  // namespace talvaro::agent_runtimes::claude::claude_auth_login_test
