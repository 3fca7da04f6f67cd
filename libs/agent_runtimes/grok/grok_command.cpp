#include "agent_runtimes/grok/grok_command.hpp"

#include <system_error>

namespace talvaro::agent_runtimes::grok {

std::optional<agent_client::AcpProcessCommand> resolve_grok_command(const std::filesystem::path& data_root)
{
    const auto program = data_root / "agents" / "grok-build" / "grok";
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error))
        return std::nullopt;
    // The terminal tool is withheld (bash runs through the wrapper shell instead); fetching web
    // pages needs no question to the Host.
    return agent_client::AcpProcessCommand(program.string(),
                                           {"--sandbox", std::string(kGrokSandboxProfileName), "--disallowed-tools",
                                            "run_terminal_command", "--allow", "WebFetch", "agent", "--no-leader",
                                            "stdio"});
}

}  // namespace talvaro::agent_runtimes::grok
