/*
 * Gives the consent wording for a product, naming both the terms and the download that follows.
 */
#include "agent_installation/installer/detail/tos.hpp"

namespace talvaro::agent_installation::tos {

std::string consent_text(domain::AgentProductName product)
{
    // There is no default label, so a compiler's switch warning can point out a product added to
    // the enum without a text here.
    switch (product) {
    case domain::AgentProductName::ClaudeCode:
        return "By installing, you agree to Anthropic's Terms of Service "
               "(https://www.anthropic.com/legal/consumer-terms) "
               "and Claude Agent SDK terms. This will download the Claude ACP adapter.";
    case domain::AgentProductName::Codex:
        return "By installing Codex, you agree to OpenAI's Terms of Service (https://openai.com/policies/) and usage "
               "policies. This will download the Codex ACP adapter and platform binary.";
    case domain::AgentProductName::GrokBuild:
        return "By installing Grok Build, you agree to xAI's Terms of Service (https://x.ai/legal/terms-of-service) "
               "and "
               "any applicable subscription requirements. This will download the Grok Build CLI binary.";
    }
    // Reached when the value matches none of the listed enumerators, such as an integer cast to
    // the enum; the caller then gets an empty string.
    return {};
}

}  // namespace talvaro::agent_installation::tos
