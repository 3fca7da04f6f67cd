#pragma once

// The Codex sign-in and sign-out commands: the Codex program run inside its own sandbox wrapper
// with fixed overrides, in its credential home, with only the environment it is given.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "agent_runtimes/codex/codex_sandbox_configuration.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::codex {

inline constexpr std::string_view kCodexAuthEnvironmentMissing = "Codex auth needs its managed environment";
inline constexpr std::string_view kCodexAuthHomeMissing = "Codex auth needs its managed home";

// "sandbox", the five "-c" overrides (workspace-write with network, no temporary folders and no
// further writable roots), "--" and the Codex executable again.
std::vector<std::string> sandboxed_auth_arguments(const std::filesystem::path& codex_executable);

// The command, not started: `codex_executable` with sandboxed_auth_arguments, exactly the given
// environment, the canonical CODEX_HOME as working directory (after verify_configuration_sources
// with it as both home and workspace), standard input and output on the null device and standard
// error captured. The caller appends the sub-command ("login", "logout", or "login",
// "--with-api-key") and pipes whatever else it needs.
core::Result<core::SpawnOptions, IoError> sandboxed_auth_command(const std::filesystem::path& codex_executable,
                                                                 const std::optional<EnvironmentMap>& environment,
                                                                 const CodexSystemPaths& system = {});

// Nothing for exit code 0; else "Codex auth exited with code <code>", "unknown" for a child ended
// by a signal.
core::Result<void, IoError> settle_codex_auth(const core::ExitStatus& status);

}  // namespace talvaro::agent_runtimes::codex
