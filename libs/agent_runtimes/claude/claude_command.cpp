/*
 * Binds the general lookup of managed agents to the Claude folder and adapter package; an empty
 * result is passed on unchanged, so callers must handle a runtime that is not installed.
 */
#include "agent_runtimes/claude/claude_command.hpp"

#include "agent_client/acp/app_runtime_env.hpp"

namespace talvaro::agent_runtimes::claude {

std::optional<agent_client::AcpProcessCommand> resolve_claude_command(const std::filesystem::path& app_data_dir,
                                                                      const std::filesystem::path& node_program)
{
    return agent_client::resolve_managed_agent(app_data_dir, node_program.string(), kClaudeProductDirectory,
                                               agent_client::kClaudeAdapterPackage);
}

}  // namespace talvaro::agent_runtimes::claude
