#pragma once

// Makes a freshly started session the client's active session, unless a stop came in between.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"
#include "core/result.hpp"

namespace talvaro::agent_client::session_lifecycle {

// Nothing, or "Session start cancelled" (Cancelled) when a stop was requested meanwhile; the
// session is then stopped and the state left empty.
core::Result<void, AgentClientError> activate(const AcpAgentClient::Impl& client, std::string session_id,
                                              std::shared_ptr<AcpRpc> rpc);

}  // namespace talvaro::agent_client::session_lifecycle
