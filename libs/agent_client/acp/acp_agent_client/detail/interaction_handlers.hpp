#pragma once

// Which permission and question handlers a connection gets, and the registration of a
// session's meeting setting with the broker.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"

#include <memory>
#include <string>

namespace talvaro::agent_client::interaction_handlers {

// None answers every permission request cancelled.
std::shared_ptr<const PermissionHandler> permission_handler(const AcpAgentClient::Impl& client);
// With a broker, every question goes to it; without one, none (every question cancelled).
std::shared_ptr<const QuestionHandler> elicitation_handler(const AcpAgentClient::Impl& client);
// With a broker and a meeting setting, registers the setting under the session id.
void register_context(const AcpAgentClient::Impl& client, const std::string& session_id);

}  // namespace talvaro::agent_client::interaction_handlers
