#pragma once

// One prompt as an operation whose reply, activity and outcome stay valid across one
// transparent recovery of the session.

#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"

#include <string>

namespace talvaro::agent_client::operation_relay {

// Sends the prompt on the session and relays its attempts; the operation is handed out at once.
AgentOperation relay(const AcpAgentClient& client, ActiveSession session, std::string prompt, ActivitySender activity,
                     ActivityStream activity_stream);

}  // namespace talvaro::agent_client::operation_relay
