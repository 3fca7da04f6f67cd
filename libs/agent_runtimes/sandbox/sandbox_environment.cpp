/*
 * Builds the environment of a child process from an empty map, so a variable gets in only by being
 * put there. Inherited values come first and the caller's values overwrite them, and a name
 * outside the product's list fails the call instead of being dropped. The authentication
 * environment is the agent environment with nothing supplied, extended through a separate list of
 * names.
 */
#include "agent_runtimes/sandbox/sandbox_environment.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace talvaro::agent_runtimes::sandbox_environment {

namespace {

// Names are matched exactly, case included: HTTPS_PROXY can be supplied, while https_proxy can
// only be inherited.
bool supplied_name_allowed(domain::AgentProductName product, std::string_view name)
{
    static constexpr std::array<std::string_view, 4> kEveryProduct = {"NO_PROXY", "HTTPS_PROXY", "NO_BROWSER",
                                                                      "HTTP_PROXY"};
    if (std::ranges::find(kEveryProduct, name) != kEveryProduct.end())
        return true;
    switch (product) {
    case domain::AgentProductName::ClaudeCode: return name == "ANTHROPIC_API_KEY" || name == "ANTHROPIC_BASE_URL";
    case domain::AgentProductName::Codex: return name == "CODEX_API_KEY" || name == "OPENAI_API_KEY";
    case domain::AgentProductName::GrokBuild: return name == "XAI_API_KEY";
    }
    return false;
}

// Kept apart from the supplied names: CODEX_HOME passes here and is refused there, and
// CODEX_API_KEY the reverse.
bool runtime_name_allowed(domain::AgentProductName product, std::string_view name)
{
    switch (product) {
    case domain::AgentProductName::ClaudeCode: return name == "CLAUDE_CONFIG_DIR" || name == "CLAUDE_CODE_EXECUTABLE";
    case domain::AgentProductName::Codex:
        return name == "CODEX_HOME" || name == "CODEX_PATH" || name == "DEFAULT_AUTH_REQUEST";
    case domain::AgentProductName::GrokBuild: return name == "GROK_HOME";
    }
    return false;
}

// Carries the refused variable's name but not its value, which keeps a secret out of the error
// text.
IoError not_allowlisted(std::string_view prefix, const std::string& name)
{
    return IoError{std::errc::permission_denied, std::string(prefix) + name};
}

}  // namespace

core::Result<EnvironmentMap, IoError> agent_environment(domain::AgentProductName product,
                                                        const EnvironmentMap& supplied)
{
    EnvironmentMap environment{{"PATH", std::string(kBasePath)}};
    for (const std::string_view name : kInheritedVariables) {
        // The view is copied into a string because getenv needs a terminated name. A variable set
        // to nothing is still inherited, as an empty value.
        const char* value = std::getenv(std::string(name).c_str());
        if (value != nullptr && core::is_valid_utf8(value))
            environment[std::string(name)] = value;
    }
    // Runs after the inherited variables, so a supplied HTTPS_PROXY wins over the application's.
    // On a refused name the partly filled map is discarded.
    for (const auto& [name, value] : supplied) {
        if (!supplied_name_allowed(product, name))
            return std::unexpected(not_allowlisted("Agent environment variable is not allowlisted: ", name));
        environment[name] = value;
    }
    return environment;
}

core::Result<EnvironmentMap, IoError> authentication_environment(domain::AgentProductName product,
                                                                 const EnvironmentMap& runtime_environment)
{
    // With nothing supplied no name can be refused here, so a refusal comes from the loop below.
    EnvironmentMap environment = TRY(agent_environment(product, {}));
    for (const auto& [name, value] : runtime_environment) {
        if (!runtime_name_allowed(product, name))
            return std::unexpected(not_allowlisted("Authentication environment variable is not allowlisted: ", name));
        environment[name] = value;
    }
    return environment;
}

}  // namespace talvaro::agent_runtimes::sandbox_environment
