#include "agent_runtimes/agent_session_configuration.hpp"

#include <gtest/gtest.h>

#include <string_view>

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

}  // namespace
}  // namespace talvaro::agent_runtimes::agent_session_configuration_test
