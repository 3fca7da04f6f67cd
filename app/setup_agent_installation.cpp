/*
 * Opens the application database, then builds the installation and provider services from the
 * bottom up, later ones taking earlier ones. The two database steps come first and return early on
 * failure, so no service is built on a database that did not open or whose installation records
 * could not be ensured. The one pool backs the installation service and both stores. The same
 * installation service goes to the provider service, the router and the returned state, while the
 * sign-in operations serve the provider and API-key services.
 */
#include "app/setup_agent_installation.hpp"

#include "agent_installation/installation/agent_installation_service.hpp"
#include "agent_installation/installation/default_provider_service.hpp"
#include "agent_installation/installation/installation_router.hpp"
#include "agent_installation/installation/provider_api_key_service.hpp"
#include "agent_installation/installation/provider_auth_operations.hpp"
#include "agent_installation/installer/agent_installer.hpp"
#include "agent_persistence/agent_installation_repository.hpp"
#include "agent_persistence/sqlite_agent_stores.hpp"

#include <utility>
#include <variant>

namespace talvaro::app {

std::string AgentInstallationSetupError::display() const
{
    // Each alternative of the cause must offer `display()`, since one generic lambda visits them;
    // a type added to the variant needs it too.
    return std::visit([](const auto& error) { return error.display(); }, cause);
}

core::Result<commands::AgentInstallationCommandState, AgentInstallationSetupError>
initialize_agent_installation_commands(agent_persistence::DatabaseStateCell& database,
                                       AgentInstallationSetupInputs inputs)
{
    auto pool =
        agent_persistence::initialize_database(database, agent_persistence::database_path_in(inputs.data_directory));
    if (!pool)
        return std::unexpected(
            AgentInstallationSetupError{AgentInstallationSetupError::Kind::Database, std::move(pool.error())});
    // Needs the pool opened above. `kind` tells the two database failures apart, while the cause
    // carries the error itself.
    if (auto records = agent_persistence::ensure_agent_installation_records(*pool); !records)
        return std::unexpected(AgentInstallationSetupError{AgentInstallationSetupError::Kind::InstallationRecords,
                                                           std::move(records.error())});

    // Grok's prompt may come from any sign-in task; a prompt nobody hears changes nothing for the
    // sign-in, so a failed emission is dropped inside.
    auto grok_prompt = [events = std::move(inputs.events)](const agent_runtimes::grok::GrokDeviceLoginPrompt& prompt) {
        commands::emit_grok_device_login_prompt(events, prompt.verification_url, prompt.user_code);
    };
    // `inputs` is used up piece by piece: the paths and the opener are moved here at their last
    // use, while the client factory and the log are passed on as copies because later services
    // take them too.
    std::shared_ptr<agent_installation::ProviderAuthOperations> auth_operations =
        agent_installation::DefaultProviderAuthOperations::with_grok_prompt_handler(
            std::move(inputs.runtime_paths), std::move(grok_prompt), std::move(inputs.url_opener));
    auto installation = std::make_shared<agent_installation::DefaultAgentInstallationService>(
        agent_installation::agent_installer(), *pool, inputs.log);
    auto provider_service = std::make_shared<agent_installation::DefaultProviderService>(
        inputs.agent_client_factory, installation, auth_operations, inputs.log);
    auto api_key_service = std::make_shared<agent_installation::DefaultProviderApiKeyService>(
        agent_installation::default_provider_api_key_adapters(inputs.agent_client_factory, auth_operations, inputs.log),
        std::move(inputs.api_key_store));
    // `installation` is not moved here, because the returned state still needs it.
    auto router = std::make_shared<agent_installation::DefaultInstallationRouter>(
        std::move(provider_service), installation, std::move(api_key_service),
        std::make_shared<agent_persistence::SqliteAgentAuthMethodStore>(*pool),
        std::make_shared<agent_persistence::SqliteAgentMeetingMemberStore>(*pool), inputs.log);
    return commands::AgentInstallationCommandState{std::nullopt, std::move(installation), std::move(router)};
}

}  // namespace talvaro::app
