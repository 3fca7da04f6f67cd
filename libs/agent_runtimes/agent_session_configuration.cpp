#include "agent_runtimes/agent_session_configuration.hpp"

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

}  // namespace talvaro::agent_runtimes::agent_session_configuration
