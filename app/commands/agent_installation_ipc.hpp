#pragma once

// The installation and provider commands: two call the installation service, seven the router.

#include "agent_installation/installation/agent_installation_service.hpp"
#include "agent_installation/installation/installation_router.hpp"
#include "commands/ipc_builder.hpp"
#include "logging/main_log.hpp"

#include <memory>
#include <optional>
#include <string>

namespace talvaro::commands {

struct AgentInstallationCommandState {
    std::optional<std::string> start_up_failure;
    std::shared_ptr<agent_installation::AgentInstallationService> installation;
    std::shared_ptr<agent_installation::InstallationRouter> router;

    // The state when building the installation services failed: writes the error line
    // "Failed to initialize Agent Installation" and keeps no service.
    static AgentInstallationCommandState failed_at_start_up(logging::MainLog& log, std::string_view error);

    // The start-up failure text when one was kept, else "Agent Installation is unavailable.".
    CommandError unavailable() const;
};

inline constexpr std::string_view kAgentInstallationUnavailable = "Agent Installation is unavailable.";
inline constexpr std::string_view kAgentInstallationNotInitialized = "Agent Installation could not be initialized.";

void bind_installation_commands(CommandDispatcher& dispatcher,
                                std::shared_ptr<const AgentInstallationCommandState> state);

}  // namespace talvaro::commands
