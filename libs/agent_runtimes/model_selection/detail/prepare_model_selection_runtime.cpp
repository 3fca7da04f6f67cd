/*
 * Prepares the Claude model settings in the directory that CLAUDE_CONFIG_DIR names.
 */
#include "agent_runtimes/model_selection/detail/prepare_model_selection_runtime.hpp"

#include "agent_runtimes/claude/detail/claude_model_settings.hpp"

namespace talvaro::agent_runtimes::model_selection {

core::Result<void, agent_client::AgentClientError>
prepare_model_selection_runtime(const domain::AgentType& agent_type, const agent_client::EnvironmentMap& environment)
{
    // An agent type without a product, or with another one, succeeds with nothing done and needs
    // no variable.
    if (!agent_type.product || agent_type.product->name != domain::AgentProductName::ClaudeCode)
        return {};
    const auto config_directory = environment.find("CLAUDE_CONFIG_DIR");
    // An empty value is refused like a missing one, so the settings step never gets an empty path.
    if (config_directory == environment.end() || config_directory->second.empty())
        return std::unexpected(
            agent_client::AgentClientError::local(agent_client::AgentClientErrorCode::ModelSelectionFailure,
                                                  "Claude model settings require CLAUDE_CONFIG_DIR"));
    return claude::prepare_claude_model_settings(config_directory->second);
}

}  // namespace talvaro::agent_runtimes::model_selection
