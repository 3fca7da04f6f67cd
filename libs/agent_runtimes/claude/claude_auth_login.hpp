#pragma once

// The sign-in and sign-out commands of Claude Code, run through the same adapter the agent runs
// on: the adapter's command followed by the sub-command's arguments.

#include "core/process.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::claude {

using AuthEnvironment = std::map<std::string, std::string>;

// What follows the adapter's entry script, and the label failures are named by.
inline constexpr std::string_view kClaudeLoginLabel = "Claude login";
inline constexpr std::string_view kClaudeLogoutLabel = "Claude auth";
std::vector<std::string> claude_login_arguments();  // --cli auth login --claudeai
std::vector<std::string> claude_logout_arguments();  // --cli auth logout

// The command, not started: no inherited environment, only `environment` when given (its
// "CLAUDE_CONFIG_DIR" also becomes the working directory), standard input on the null device,
// standard output and error captured. When the program is this application's own executable,
// "ELECTRON_RUN_AS_NODE" is "1" so that it runs the script as Node would.
core::SpawnOptions claude_auth_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::optional<AuthEnvironment>& environment);

// Runs the command to its end on the calling thread: nothing when it exits with code 0, else
// exit_error of its status and standard error, or the failure to start it.
core::Result<void, core::ProcessError> run_claude_auth_command(const std::filesystem::path& program,
                                                               const std::vector<std::string>& args,
                                                               std::string_view label,
                                                               const std::optional<AuthEnvironment>& environment);

// "<label> failed: <trimmed standard error>", or when that is empty
// "<label> exited with code <code>" ("unknown" for a child ended by a signal).
core::ProcessError exit_error(std::string_view label, const core::ExitStatus& status, std::string_view stderr_bytes);

}  // namespace talvaro::agent_runtimes::claude
