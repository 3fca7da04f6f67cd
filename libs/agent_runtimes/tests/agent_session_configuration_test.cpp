#include "agent_runtimes/agent_session_configuration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::agent_session_configuration_test {
namespace {

struct Case {
    domain::AgentProductName product;
    std::string_view session_mode_id;
    InstructionMode instruction_mode;
};

constexpr Case kCases[] = {
    {domain::AgentProductName::ClaudeCode, "acceptEdits", InstructionMode::Append},
    {domain::AgentProductName::Codex, "agent", InstructionMode::Override},
    {domain::AgentProductName::GrokBuild, "default", InstructionMode::Rules},
};

TEST(ProductSessionDefaults, NameEachProductsModeAndInstructionMode)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.session_mode_id);
        const auto defaults = agent_session_configuration::product_defaults(c.product);
        EXPECT_EQ(defaults.session_mode_id, c.session_mode_id);
        EXPECT_EQ(defaults.instruction_mode, c.instruction_mode);
        EXPECT_FALSE(defaults.claude_code.has_value());
        EXPECT_FALSE(defaults.disable_built_in_tools.has_value());
    }
}

TEST(RemoteCommandRules, AreSixtyOnePatternsInOrder)
{
    const auto rules = agent_session_configuration::remote_command_rules();
    ASSERT_EQ(rules.size(), 61u);
    EXPECT_EQ(rules.front(), "Bash(git push *)");
    EXPECT_EQ(rules[5], "Bash(git fetch *)");
    EXPECT_EQ(rules.back(), "Bash(gh *)");
}

TEST(RemoteCommandRules, GiveFivePatternsPerGitCommandInTheirOrder)
{
    const std::vector<std::string_view> commands = {
        "push",
        "fetch",
        "pull",
        "clone",
        "ls-remote",
        "submodule add",
        "submodule update",
        "submodule foreach",
        "send-email",
        "remote update",
        "remote prune",
        "remote show",
    };
    const auto rules = agent_session_configuration::remote_command_rules();
    ASSERT_EQ(rules.size(), commands.size() * 5 + 1);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string c(commands[i]);
        SCOPED_TRACE(c);
        const std::vector<std::string> expected = {
            "Bash(git " + c + " *)",      "Bash(git -C * " + c + " *)", "Bash(git -C * " + c + ")",
            "Bash(git -c * " + c + " *)", "Bash(git -c * " + c + ")",
        };
        EXPECT_EQ(std::vector<std::string>(rules.begin() + static_cast<std::ptrdiff_t>(i * 5),
                                           rules.begin() + static_cast<std::ptrdiff_t>(i * 5 + 5)),
                  expected);
    }
}

TEST(RemoteCommandRules, SpellThePushEntriesAndKeepTheBlankOfTwoWordCommands)
{
    const auto rules = agent_session_configuration::remote_command_rules();
    const std::vector<std::string> push(rules.begin(), rules.begin() + 5);
    EXPECT_EQ(push,
              (std::vector<std::string>{"Bash(git push *)", "Bash(git -C * push *)", "Bash(git -C * push)",
                                        "Bash(git -c * push *)", "Bash(git -c * push)"}));
    EXPECT_EQ(rules[25], "Bash(git submodule add *)");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::agent_session_configuration_test
