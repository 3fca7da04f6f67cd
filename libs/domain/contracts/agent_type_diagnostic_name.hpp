#pragma once

#include "domain/agents/agent_types.hpp"

#include <string>

namespace talvaro::domain {

// "<product or provider>/<protocol>", e.g. "claude-code/acp" or "xai/acp"; labels an agent in logs.
std::string agent_type_diagnostic_name(const AgentType& agent_type);

}  // namespace talvaro::domain
