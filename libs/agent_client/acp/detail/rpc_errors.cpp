/*
 * Wraps connection failures as local StreamFailure errors; the AcpProcessError overload passes on
 * its cause if it has one, otherwise only its text survives.
 */
#include "agent_client/acp/detail/rpc_errors.hpp"

namespace talvaro::agent_client {

AgentClientError process_error(core::ProcessError error)
{
    return AgentClientError::local_from(AgentClientErrorCode::StreamFailure, std::move(error));
}

AgentClientError process_error(const AcpProcessError& error)
{
    if (const auto* cause = error.cause())
        return process_error(*cause);
    return AgentClientError::local(AgentClientErrorCode::StreamFailure, error.display());
}

}  // namespace talvaro::agent_client
