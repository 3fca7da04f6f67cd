#pragma once

// The environment provider of a client that works from a stored API key: every call reads the
// key afresh from the store and hands back the whole process environment with the key's variable
// added. The key is never logged and never kept beyond the call.

#include "agent_client/acp/acp_agent_client/options.hpp"
#include "agent_client/acp/acp_process.hpp"
#include "domain/agents/agent_types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace talvaro::api_key_storage {
class PersistentApiKeyStore;
}

namespace talvaro::agent_runtimes {

inline constexpr std::string_view kClaudeApiKeyVariable = "ANTHROPIC_API_KEY";
inline constexpr std::string_view kGrokApiKeyVariable = "XAI_API_KEY";

// Claude Code: ANTHROPIC_API_KEY of provider "anthropic", then the Claude runtime home; Grok:
// XAI_API_KEY of "xai", then the Grok runtime home; Codex: the environment as it is. Failures are
// StreamFailure: the store's own text, or "failed to prepare the <Claude|Grok> runtime
// environment".
core::Result<agent_client::EnvironmentMap, agent_client::AgentClientError>
load_key(api_key_storage::PersistentApiKeyStore& store, const std::optional<agent_client::AcpProcessCommand>& command,
         const agent_client::EnvironmentMap& environment, const std::filesystem::path& data_root,
         domain::AgentProductName product);

// A provider holding its own copies of everything but the store.
std::shared_ptr<const agent_client::EnvironmentProvider>
key_callback(std::shared_ptr<api_key_storage::PersistentApiKeyStore> store,
             std::optional<agent_client::AcpProcessCommand> command, agent_client::EnvironmentMap environment,
             std::filesystem::path data_root, domain::AgentProductName product);

}  // namespace talvaro::agent_runtimes
