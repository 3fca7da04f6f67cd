/*
 * Maps each error code to its enumerator's name through a switch; the views point at string
 * literals, so they stay valid for the whole run.
 */
#include "agent_client/agent_client_error.hpp"

namespace talvaro::agent_client {

std::string_view to_string(AgentClientErrorCode code) noexcept
{
    switch (code) {
    case AgentClientErrorCode::UnavailableRuntime: return "UnavailableRuntime";
    case AgentClientErrorCode::AuthRequired: return "AuthRequired";
    case AgentClientErrorCode::MisconfiguredProxy: return "MisconfiguredProxy";
    case AgentClientErrorCode::Busy: return "Busy";
    case AgentClientErrorCode::StreamFailure: return "StreamFailure";
    case AgentClientErrorCode::ModelSelectionFailure: return "ModelSelectionFailure";
    case AgentClientErrorCode::UnsupportedCapability: return "UnsupportedCapability";
    case AgentClientErrorCode::Cancelled: return "Cancelled";
    }
    // Reached only by a value outside the enumerators, such as 8 cast to the type.
    return "StreamFailure";
}

}  // namespace talvaro::agent_client
