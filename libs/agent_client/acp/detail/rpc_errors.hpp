#pragma once

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/process.hpp"

namespace talvaro::agent_client {

// A system error of the connection (launch, write, stop) as the client reports it: a local
// StreamFailure with the process error's text, keeping the process error as its cause.
AgentClientError process_error(core::ProcessError error);
AgentClientError process_error(const AcpProcessError& error);

}  // namespace talvaro::agent_client
