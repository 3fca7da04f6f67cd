#pragma once

// One prompt as an operation whose reply, activity and outcome stay valid across one
// transparent recovery of the session.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"

#include <string>

namespace talvaro::agent_client::operation_relay {

// Sends the prompt on the session and relays its attempts; the operation is handed out at once.
// The operation's tasks share the client's implementation until the operation ends.
AgentOperation relay(std::shared_ptr<const AcpAgentClient::Impl> client, ActiveSession session, std::string prompt,
                     ActivitySender activity, ActivityStream activity_stream);

}  // namespace talvaro::agent_client::operation_relay
