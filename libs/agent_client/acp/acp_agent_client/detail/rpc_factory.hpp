#pragma once

// The adapter command and the JSON-RPC connection of one session start.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"
#include "core/result.hpp"

#include <string_view>

namespace talvaro::agent_client {

inline constexpr std::string_view kCommandUnavailableMessage = "App-managed ACP command is unavailable";

namespace rpc_factory {

// "App-managed ACP command is unavailable" (UnavailableRuntime), logged as an error.
AgentClientError unavailable(const AcpAgentClient::Impl& client);
core::Result<AcpProcessCommand, AgentClientError> command(const AcpAgentClient::Impl& client);
// Nothing runs yet: the process starts with the first initialize.
std::shared_ptr<AcpRpc> create(const AcpAgentClient::Impl& client, AcpProcessCommand command,
                               EnvironmentMap environment);

}  // namespace rpc_factory

}  // namespace talvaro::agent_client
