#pragma once

// What the Host agrees to before a product is installed.

#include "domain/agents/agent_types.hpp"

#include <string>

namespace talvaro::agent_installation::tos {

std::string consent_text(domain::AgentProductName product);

}  // namespace talvaro::agent_installation::tos
