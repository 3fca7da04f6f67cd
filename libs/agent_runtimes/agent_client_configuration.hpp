#pragma once

// The steps of building one agent client, in the order the factory runs them: the adapter
// command, the environment, the workspace, the sandbox policy, the project toolchain and the
// session options. Each failure is the client's error with the step named.

#include "agent_client/acp/acp_agent_client/options.hpp"
#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/io_error.hpp"
#include "agent_client/agent_client.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "agent_runtimes/agent_client_factory.hpp"
#include "agent_runtimes/agent_runtime_configuration.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::api_key_storage {
class PersistentApiKeyStore;
}

namespace talvaro::agent_runtimes {

inline constexpr std::string_view kStoredApiKeyUnavailable = "Stored API-key access is unavailable.";
inline constexpr std::string_view kManagedNodeUnavailable = "The app-managed Node runtime is unavailable.";
inline constexpr std::string_view kWorkingDirectoryNotWorkspace =
    "The Agent working directory must be its assigned workspace.";
inline constexpr std::string_view kWorkspacePathNotUtf8 = "Agent workspace path is not valid UTF-8";
inline constexpr std::string_view kSandboxPathNotUtf8 = "Agent sandbox path is not valid UTF-8";

// "claude-code", "codex" or "grok-build": the member's workspace and the records name it so.
std::string_view workspace_name(domain::AgentProductName product);
// "claude", "codex" or "grok-build" under "agent-runtimes".
std::string_view runtime_directory_name(domain::AgentProductName product);

// "<context>: <error text>", UnavailableRuntime.
agent_client::AgentClientError factory_error(std::string_view context, const agent_client::IoError& error);

// "No client for <product> via <protocol>": the product as None or Some(ClaudeCode|Codex|GrokBuild),
// the protocol as Acp, Mcp or DirectApi. UnsupportedCapability.
agent_client::AgentClientError no_client_error(const domain::AgentType& agent_type);

// The path's text; kWorkspacePathNotUtf8 (UnsupportedCapability) when it is not UTF-8.
core::Result<std::string, agent_client::AgentClientError> path_string(const std::filesystem::path& path);

// The product's installed adapter under the managed Node, or the installed Grok executable; none
// when it is missing (the client reports it when its session starts).
std::optional<agent_client::AcpProcessCommand> resolve_command(domain::AgentProductName product,
                                                               const RuntimePaths& paths);

// The sandboxed base environment of the caller's variables; NO_BROWSER "1" for a Codex client
// that may not open an interactive sign-in.
core::Result<agent_client::EnvironmentMap, agent_client::AgentClientError>
supplied_environment(domain::AgentProductName product, const agent_client::CreateAgentClientOptions& options);

// The environment completed with the product's runtime home under `data_root`.
core::Result<agent_client::EnvironmentMap, agent_client::AgentClientError>
runtime_environment(domain::AgentProductName product, const agent_client::EnvironmentMap& environment,
                    const std::optional<agent_client::AcpProcessCommand>& command,
                    const std::filesystem::path& data_root);

// The agent client options of the member's session: the product's defaults, the Claude settings
// document widened for the policy, the sign-in recovery handler where the product has one and an
// interactive sign-in is allowed.
core::Result<agent_client::AcpAgentClientOptions, agent_client::AgentClientError>
session_options(domain::AgentProductName product, const agent_client::CreateAgentClientOptions& options,
                const agent_client::AgentSandboxPolicy& policy,
                const std::optional<agent_client::AcpProcessCommand>& command,
                const agent_client::EnvironmentMap& runtime_environment, const std::shared_ptr<logging::MainLog>& log);

// Every step of the client's configuration in order; the first failure ends it and leaves what
// earlier steps made on disk.
core::Result<agent_client::AcpAgentClientOptions, agent_client::AgentClientError>
configure_client(const domain::AgentType& agent_type, const DefaultAgentClientFactory& factory,
                 const agent_client::CreateAgentClientOptions& options,
                 std::shared_ptr<const agent_client::EnvironmentProvider> api_key_environment);

// configure_client, the runtime-selection record, then the client.
core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
build_client(const domain::AgentType& agent_type, const DefaultAgentClientFactory& factory,
             const agent_client::CreateAgentClientOptions& options,
             std::shared_ptr<const agent_client::EnvironmentProvider> api_key_environment);

// The stored-key client: the key's environment provider for Claude Code and Grok, no interactive
// sign-in and no recovery.
core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
create_agent_client_with_api_key_store(const domain::AgentType& agent_type, const DefaultAgentClientFactory& factory,
                                       agent_client::CreateAgentClientOptions options,
                                       std::shared_ptr<api_key_storage::PersistentApiKeyStore> store);

}  // namespace talvaro::agent_runtimes
