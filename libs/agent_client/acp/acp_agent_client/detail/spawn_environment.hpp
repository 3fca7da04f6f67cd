#pragma once

// The steps before an agent process may start: the sandbox roots are still resolved, the
// environment map is built, and the product's files and variables are prepared.

#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"
#include "core/result.hpp"

#include <string_view>
#include <utility>

namespace talvaro::agent_client {

inline constexpr std::string_view kSandboxRootsChangedPrefix = "Agent sandbox roots changed before startup: ";
inline constexpr std::string_view kClaudeTmpSymlinkMessage = "Claude temporary directory must not be a symlink";
inline constexpr std::string_view kClaudeTmpDirectory = ".talvaro-tmp";

namespace spawn_environment {

core::Result<void, AgentClientError> verify_policy(const AcpAgentClient::Impl& client);
// The adapter command and the process environment.
core::Result<std::pair<AcpProcessCommand, EnvironmentMap>, AgentClientError>
prepare(const AcpAgentClient::Impl& client);
core::Result<void, AgentClientError> prepare_product(const AcpAgentClient::Impl& client, EnvironmentMap& environment);
// Gives back what prepare made for a process that will never exist (the runtime's release).
void release_prepared(const AcpAgentClient::Impl& client, const EnvironmentMap& environment);

}  // namespace spawn_environment

}  // namespace talvaro::agent_client
