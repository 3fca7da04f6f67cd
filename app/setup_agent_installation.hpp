#pragma once

// The start-up step that opens the application database and builds everything the installation
// and provider commands need: the installer, the installation and provider services, the API-key
// service, the two stores of sign-ins and meeting members, and the installation router.

#include "agent_client/agent_runtime_contracts/agent_client_factory.hpp"
#include "agent_persistence/database.hpp"
#include "agent_runtimes/agent_runtime_configuration.hpp"
#include "api_key_storage/api_key_storage_contracts.hpp"
#include "commands/agent_installation_ipc.hpp"
#include "commands/events.hpp"
#include "core/result.hpp"
#include "logging/main_log.hpp"
#include "platform/url_opener/url_opener.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace talvaro::app {

struct AgentInstallationSetupInputs {
    // Grok's device-login prompts go out through it as "grok-device-login-prompt-event".
    commands::EventEmitter events;
    std::filesystem::path data_directory;
    agent_runtimes::RuntimePaths runtime_paths;
    std::shared_ptr<const agent_client::AgentClientFactory> agent_client_factory;
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> api_key_store;
    // Where the provider sign-ins open their pages.
    std::shared_ptr<const platform::UrlOpener> url_opener;
    std::shared_ptr<logging::MainLog> log;
};

// Why the installation commands could not be built: the database did not open, or the agent
// products' installation records could not be written; the database's own error inside.
struct AgentInstallationSetupError {
    enum class Kind { Database, InstallationRecords };
    using Cause = std::variant<agent_persistence::DatabaseError, agent_persistence::sqlite::SqliteError>;

    Kind kind;
    Cause cause;

    // The database error's text as it is.
    std::string display() const;
};

// Opens and migrates "talvaro.sqlite" in the data directory into `database` (its status kept
// current on the way), makes sure each agent product has its installation record, then builds
// the services. The failure is the first database error; the step itself logs nothing.
core::Result<commands::AgentInstallationCommandState, AgentInstallationSetupError>
initialize_agent_installation_commands(agent_persistence::DatabaseStateCell& database,
                                       AgentInstallationSetupInputs inputs);

}  // namespace talvaro::app
