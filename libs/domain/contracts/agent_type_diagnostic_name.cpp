/*
 * Joins two wire names with a slash, taking the provider's when the agent type has no product.
 */
#include "domain/contracts/agent_type_diagnostic_name.hpp"

namespace talvaro::domain {

std::string agent_type_diagnostic_name(const AgentType& agent_type)
{
    std::string out(agent_type.product ? to_wire(agent_type.product->name) : to_wire(agent_type.provider));
    out += '/';
    out += to_wire(agent_type.protocol);
    return out;
}

}  // namespace talvaro::domain
