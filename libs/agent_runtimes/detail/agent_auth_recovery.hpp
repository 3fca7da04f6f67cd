#pragma once

// Signing a member's agent in again when its sign-in was lost, without the Host leaving the
// meeting: Claude Code runs Claude's own sign-in through its adapter; Codex has no recovery. A
// sign-in still running when the client gives up on it (an interrupt or a stop) is ended with its
// whole process group.

#include "agent_client/acp/acp_agent_client/options.hpp"
#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_runtimes::agent_auth_recovery {

inline constexpr std::string_view kClaudeLoginFailedPrefix = "Claude login failed: ";

// Whether the agent is signed in again after `error`: false, with nothing run, for every code but
// AuthRequired and for Codex. Claude Code: the adapter's program with its arguments and
// "--cli auth login --claudeai", in exactly `environment`, in its CLAUDE_CONFIG_DIR; true when it
// exits with code 0, else UnavailableRuntime "Claude login failed: <why>". Grok: recover_grok.
// Cancelled ("Sign-in cancelled") when `stop` fires before the sign-in ends.
core::Result<bool, agent_client::AgentClientError> login(const agent_client::AcpProcessCommand& command,
                                                         const agent_client::EnvironmentMap& environment,
                                                         domain::AgentProductName product,
                                                         const agent_client::AgentClientError& error,
                                                         std::stop_token stop, logging::MainLog& log);

// The member's re-login handler: each call runs `login` on its own copies.
std::shared_ptr<const agent_client::ReloginHandler> recover_auth(agent_client::AcpProcessCommand command,
                                                                 agent_client::EnvironmentMap environment,
                                                                 domain::AgentProductName product,
                                                                 std::shared_ptr<logging::MainLog> log);

}  // namespace talvaro::agent_runtimes::agent_auth_recovery
