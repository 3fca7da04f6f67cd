#pragma once

// One prompt as an operation whose reply, activity and outcome stay valid across one
// transparent recovery of the session.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"

#include <string>

namespace talvaro::agent_client::operation_relay {

// What a prompt request that cannot be written leads to: a sign-in recovery and one more try,
// or (after the pre-prompt sign-in refresh) the error as it is.
enum class StartFailure { Recover, Return };

// Sends the prompt on the session and relays its attempts; the operation is handed out once the
// request is written. The operation's tasks share the client's implementation until it ends.
core::Result<AgentOperation, AgentClientError> relay(std::shared_ptr<const AcpAgentClient::Impl> client,
                                                     ActiveSession session, std::string prompt, ActivitySender activity,
                                                     ActivityStream activity_stream, StartFailure on_start_failure);

}  // namespace talvaro::agent_client::operation_relay
