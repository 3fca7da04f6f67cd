/*
 * Turns a system error text into a StreamFailure of local origin, message unchanged.
 */
#include "agent_client/acp/rpc_errors.hpp"

namespace talvaro::agent_client {

AgentClientError process_error(std::string system_error_text)
{
    return AgentClientError::local(AgentClientErrorCode::StreamFailure, std::move(system_error_text));
}

}  // namespace talvaro::agent_client
