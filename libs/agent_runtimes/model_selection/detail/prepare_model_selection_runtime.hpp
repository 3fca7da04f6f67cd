#pragma once

// What a model selection needs before the agent process starts: for Claude Code, the settings
// file in its configuration directory that limits the models the agent offers.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

namespace talvaro::agent_runtimes::model_selection {

// Nothing to do for a product other than Claude Code (or none). For Claude Code the settings file
// in "CLAUDE_CONFIG_DIR" is brought to the managed state; without that variable (or with it
// empty): "Claude model settings require CLAUDE_CONFIG_DIR". Failures: ModelSelectionFailure.
core::Result<void, agent_client::AgentClientError>
prepare_model_selection_runtime(const domain::AgentType& agent_type, const agent_client::EnvironmentMap& environment);

}  // namespace talvaro::agent_runtimes::model_selection
