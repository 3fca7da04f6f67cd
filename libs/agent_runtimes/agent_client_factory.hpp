#pragma once

// Turns a request for one agent product on behalf of one member into a ready agent client: its
// command, environment, workspace, sandbox policy, project toolchain and session options are all
// decided here, before any process starts (the client starts its process when its session
// starts). Built once by the application and shared; immutable.

#include "agent_client/acp/acp_agent_client/options.hpp"
#include "agent_client/agent_client.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_client_factory.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "agent_runtimes/agent_project_toolchain.hpp"
#include "agent_runtimes/agent_runtime_configuration.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::api_key_storage {
class PersistentApiKeyStore;
}

namespace talvaro::core {
class TaskRunner;
}

namespace talvaro::agent_runtimes {

// What tests change; the application keeps the defaults but for the runner it owns.
struct AgentClientFactorySettings {
    // Null: ProductAgentRuntimes writing to the factory's log.
    std::shared_ptr<const agent_client::AgentRuntimeServices> runtime;
    std::shared_ptr<logging::MainLog> log;  // required
    // Handed to every client (see AcpAgentClientOptions::task_runner).
    std::weak_ptr<core::TaskRunner> task_runner;
    AgentProjectToolchainSources toolchain;
    agent_client::ConnectionSettings connection_settings;
};

class DefaultAgentClientFactory final : public agent_client::AgentClientFactory {
public:
    // Without an API-key store, create_with_stored_api_key is refused.
    DefaultAgentClientFactory(RuntimePaths paths,
                              std::optional<agent_client::AgentInteractionBroker> interaction_broker,
                              std::shared_ptr<api_key_storage::PersistentApiKeyStore> api_key_store,
                              AgentClientFactorySettings settings = {});

    // A client that uses no stored API key.
    core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
    create(const domain::AgentType& agent_type, agent_client::CreateAgentClientOptions options) const override;

    // A client whose environment gets the stored API key of the product's provider when its
    // session starts (Claude Code and Grok; Codex keeps its key itself), and which never opens an
    // interactive sign-in. A key that cannot be had fails the session start, not this call.
    core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
    create_with_stored_api_key(const domain::AgentType& agent_type,
                               agent_client::CreateAgentClientOptions options) const override;

    const RuntimePaths& paths() const noexcept { return paths_; }
    const std::optional<agent_client::AgentInteractionBroker>& interaction_broker() const noexcept
    {
        return interaction_broker_;
    }
    const AgentClientFactorySettings& settings() const noexcept { return settings_; }
    const std::shared_ptr<logging::MainLog>& log() const noexcept { return settings_.log; }

private:
    agent_client::CreateAgentClientOptions with_broker(agent_client::CreateAgentClientOptions options) const;

    RuntimePaths paths_;
    std::optional<agent_client::AgentInteractionBroker> interaction_broker_;
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> api_key_store_;
    AgentClientFactorySettings settings_;
};

}  // namespace talvaro::agent_runtimes
