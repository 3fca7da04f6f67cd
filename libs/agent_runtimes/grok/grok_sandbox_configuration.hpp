#pragma once

// The check and preparation of the Grok home before every Grok agent process: only the home and
// the policy the application assigned, only configuration files it wrote; then config.toml
// pinned, the wrapper shell, the sandbox profile, a fresh temporary directory, an isolated
// process home and Grok's discovery of other tools' settings switched off. Also the clean-up of
// the per-session temporary directories, which the preparation creates and nothing else removes.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "core/result.hpp"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace talvaro::agent_runtimes::grok {

// "GROK_<CLAUDE|CURSOR>_<kind>_ENABLED" for six kinds, and the two managed MCP switches.
inline constexpr std::array<std::string_view, 14> kGrokDiscoverySwitches = {
    "GROK_CLAUDE_MCPS_ENABLED",   "GROK_CLAUDE_HOOKS_ENABLED",
    "GROK_CLAUDE_SKILLS_ENABLED", "GROK_CLAUDE_RULES_ENABLED",
    "GROK_CLAUDE_AGENTS_ENABLED", "GROK_CLAUDE_SESSIONS_ENABLED",
    "GROK_CURSOR_MCPS_ENABLED",   "GROK_CURSOR_HOOKS_ENABLED",
    "GROK_CURSOR_SKILLS_ENABLED", "GROK_CURSOR_RULES_ENABLED",
    "GROK_CURSOR_AGENTS_ENABLED", "GROK_CURSOR_SESSIONS_ENABLED",
    "GROK_MANAGED_MCPS_ENABLED",  "GROK_MANAGED_MCP_GATEWAY_TOOLS_ENABLED",
};

// The prefix of every session temporary directory: "session-temp-<pid>-<nanoseconds>".
inline constexpr std::string_view kSessionTempPrefix = "session-temp-";

// Checks the policy and the Grok home (runtime directory/"home", which GROK_HOME must name) and
// prepares it, setting GROK_SHELL, TMPDIR, GROK_SANDBOX_AUTO_ALLOW_BASH, HOME and the discovery
// switches in `environment`. Nothing is written before every check passed. Preparations of all
// Grok members share one home and run one at a time within the process.
core::Result<void, agent_client::IoError>
prepare_grok_sandbox_environment(agent_client::EnvironmentMap& environment,
                                 const agent_client::AgentSandboxPolicy& policy);

// The same as the agent client reports a failure: UnsupportedCapability with the error's text.
core::Result<void, agent_client::AgentClientError>
prepare_grok_sandbox_environment_for_client(agent_client::EnvironmentMap& environment,
                                            const agent_client::AgentSandboxPolicy& policy);

// Creates runtime_directory/"session-temp-<pid>-<nanoseconds>" exclusively; its canonical path.
core::Result<std::filesystem::path, agent_client::IoError>
create_session_temp(const std::filesystem::path& runtime_directory);

// Creates home/"process-home" and sets HOME to its canonical path.
core::Result<void, agent_client::IoError> isolate_process_home(const std::filesystem::path& home,
                                                               agent_client::EnvironmentMap& environment);

// Sets every discovery switch to "false".
void disable_discovery(agent_client::EnvironmentMap& environment);

// Removes the session temporary directory that a preparation of this process set as TMPDIR in
// `environment`, once its Grok process has exited. Anything else TMPDIR names (no such variable,
// a path outside the runtime directory, another process's directory) is left alone; links inside
// are removed, never followed.
core::Result<void, agent_client::IoError> release_session_temp(const agent_client::EnvironmentMap& environment,
                                                               const std::filesystem::path& runtime_directory);

// At start-up: removes the session temporary directories in the runtime directory whose process
// id is neither `own_pid` nor a live process, without following links. An entry that is a link
// is left alone. The number removed.
core::Result<std::size_t, agent_client::IoError>
sweep_stale_session_temps(const std::filesystem::path& runtime_directory, pid_t own_pid);

}  // namespace talvaro::agent_runtimes::grok
