#pragma once

// Repairs a prompt that failed for a lost sign-in: the re-login handler signs the agent in
// again, the old session is stopped, a new one started with the member's instructions, the
// saved model configuration applied again; the relay then sends the prompt once more.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"
#include "core/result.hpp"

namespace talvaro::agent_client::prompt_recovery {

// The failure normalised and logged as "acp:prompt:fail".
AgentClientError normalized_error(const AcpAgentClient::Impl& client, const AgentClientError& error);
// Nothing when the agent is signed in again; else the input error or the handler's own.
core::Result<void, AgentClientError> recover_auth(const AcpAgentClient::Impl& client, const AgentClientError& error);
void stop_active(const AcpAgentClient::Impl& client);
// A new session (with the instructions of the last start), made active.
core::Result<ActiveSession, AgentClientError> restart(const AcpAgentClient::Impl& client);
core::Result<void, AgentClientError> reapply_model(const AcpAgentClient::Impl& client, const ActiveSession& session);

// Whether a failed attempt may be repaired and sent again: only an error the agent answered,
// only while the Host has neither stopped nor interrupted the member, and only when the agent
// has shown nothing of its reply or its tool use (sending again would repeat them).
bool may_recover(const AcpAgentClient::Impl& client, const AgentClientError& normalised, bool produced_output);

// recover_auth, stop_active, restart and reapply_model: the session to send the prompt on again.
core::Result<ActiveSession, AgentClientError> recover(const AcpAgentClient::Impl& client,
                                                      const AgentClientError& normalised);

}  // namespace talvaro::agent_client::prompt_recovery
