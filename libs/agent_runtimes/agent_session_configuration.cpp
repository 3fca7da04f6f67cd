#include "agent_runtimes/agent_session_configuration.hpp"

#include <array>
#include <string_view>

namespace talvaro::agent_runtimes::agent_session_configuration {

ProductSessionDefaults product_defaults(domain::AgentProductName product)
{
    switch (product) {
    case domain::AgentProductName::ClaudeCode:
        return {"acceptEdits", InstructionMode::Append, std::nullopt, std::nullopt};
    case domain::AgentProductName::Codex: return {"agent", InstructionMode::Override, std::nullopt, std::nullopt};
    case domain::AgentProductName::GrokBuild: return {"default", InstructionMode::Rules, std::nullopt, std::nullopt};
    }
    return {};
}

std::vector<std::string> remote_command_rules()
{
    static constexpr std::array<std::string_view, 12> kRemoteGitCommands = {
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
    std::vector<std::string> rules;
    rules.reserve(kRemoteGitCommands.size() * 5 + 1);
    for (const std::string_view command : kRemoteGitCommands) {
        const std::string name(command);
        rules.push_back("Bash(git " + name + " *)");
        for (const std::string_view option : {"-C", "-c"}) {
            rules.push_back("Bash(git " + std::string(option) + " * " + name + " *)");
            rules.push_back("Bash(git " + std::string(option) + " * " + name + ")");
        }
    }
    rules.emplace_back("Bash(gh *)");
    return rules;
}

}  // namespace talvaro::agent_runtimes::agent_session_configuration
