#include "agent_runtimes/agent_client_factory.hpp"

#include "agent_runtimes/agent_client_configuration.hpp"
#include "agent_runtimes/product_agent_runtimes.hpp"
#include "logging/main_log.hpp"

namespace talvaro::agent_runtimes {

DefaultAgentClientFactory::DefaultAgentClientFactory(
    RuntimePaths paths, std::optional<agent_client::AgentInteractionBroker> interaction_broker,
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> api_key_store, AgentClientFactorySettings settings)
    : paths_(std::move(paths)), interaction_broker_(std::move(interaction_broker)),
      api_key_store_(std::move(api_key_store)), settings_(std::move(settings))
{
    settings_.log = logging::require_log(std::move(settings_.log), "AgentClientFactory");
    if (!settings_.runtime) {
        ProductAgentRuntimeSettings runtime;
        runtime.log = settings_.log;
        settings_.runtime = std::make_shared<const ProductAgentRuntimes>(std::move(runtime));
    }
    if (!settings_.toolchain.log)
        settings_.toolchain.log = settings_.log;
}

agent_client::CreateAgentClientOptions
DefaultAgentClientFactory::with_broker(agent_client::CreateAgentClientOptions options) const
{
    if (!options.interaction_broker)
        options.interaction_broker = interaction_broker_;
    return options;
}

core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
DefaultAgentClientFactory::create(const domain::AgentType& agent_type,
                                  agent_client::CreateAgentClientOptions options) const
{
    return build_client(agent_type, *this, with_broker(std::move(options)), nullptr);
}

core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
DefaultAgentClientFactory::create_with_stored_api_key(const domain::AgentType& agent_type,
                                                      agent_client::CreateAgentClientOptions options) const
{
    if (!api_key_store_)
        return std::unexpected(agent_client::AgentClientError::local(
            agent_client::AgentClientErrorCode::UnsupportedCapability, std::string(kStoredApiKeyUnavailable)));
    return create_agent_client_with_api_key_store(agent_type, *this, with_broker(std::move(options)), api_key_store_);
}

}  // namespace talvaro::agent_runtimes
