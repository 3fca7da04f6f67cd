/*
 * Derives two values for an agent client: the extra directories its agent gets, taken from the
 * sandbox policy, and the JSON labels attached to its diagnostics.
 */
#include "agent_client/acp/acp_agent_client/options.hpp"

#include "core/json_object.hpp"
#include "domain/contracts/agent_type_diagnostic_name.hpp"

namespace talvaro::agent_client {

std::vector<std::filesystem::path>
AcpAgentClientOptions::additional_directories(const domain::AgentType& agent_type) const
{
    // The policy is tested first, so the dereference below is reached only when there is one; an
    // agent type without a product skips the name test and gets the policy's list.
    if (!sandbox_policy || (agent_type.product && agent_type.product->name == domain::AgentProductName::GrokBuild))
        return {};
    return sandbox_policy->shared_directories;
}

namespace options {

nlohmann::json diagnostic_meta(const domain::AgentType& agent_type, const std::optional<std::string>& session_id,
                               const std::optional<std::string>& error)
{
    auto meta = core::json_object("name", domain::agent_type_diagnostic_name(agent_type), "subsystem", "acp");
    if (session_id)
        meta["sessionId"] = *session_id;
    if (error)
        meta["error"] = *error;
    return meta;
}

}  // namespace options

}  // namespace talvaro::agent_client
