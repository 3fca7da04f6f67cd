#pragma once

// The one record of which agent runtime a new client will start. Names programs and homes only:
// no environment map, key or option ever reaches the log.

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "domain/agents/agent_types.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_runtimes {

// The fields of "acp runtime selected", each only when it has a value: "subsystem" "acp",
// "provider" (the workspace name), "adapterExecutable" and "adapterArgs" of the command,
// "providerExecutable" (CLAUDE_CODE_EXECUTABLE, the managed Codex executable, or the Grok program)
// and "providerHome" (CLAUDE_CONFIG_DIR, CODEX_HOME or GROK_HOME).
nlohmann::json runtime_selection_fields(domain::AgentProductName product,
                                        const std::optional<agent_client::AcpProcessCommand>& command,
                                        const agent_client::EnvironmentMap& environment);

// Writes them as the debug record "acp runtime selected".
void log_runtime_selection(domain::AgentProductName product,
                           const std::optional<agent_client::AcpProcessCommand>& command,
                           const agent_client::EnvironmentMap& environment, logging::MainLog& log);

}  // namespace talvaro::agent_runtimes
