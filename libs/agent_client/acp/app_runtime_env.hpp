#pragma once

// The product-specific part of an agent's launch environment: the app-owned runtime home, the
// app-managed native executables beside the Node adapters, and Codex's default sign-in method.
// Every operation works on a copy of the base environment. "Runtime" here means the environment
// an agent process is launched in - not the agent runtimes (agent_runtime_contracts/) nor a
// connection's life (AcpRuntime).

#include "agent_client/acp/acp_process.hpp"
#include "agent_client/acp/io_error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_client {

using EnvironmentMap = std::map<std::string, std::string>;

inline constexpr std::string_view kRuntimePathNotUtf8 = "runtime path is not valid UTF-8";

// Runtime homes under the app data root.
inline constexpr std::string_view kGrokHome = "agent-runtimes/grok-build/home";
inline constexpr std::string_view kCodexHome = "agent-runtimes/codex/home";
inline constexpr std::string_view kClaudeHome = "agent-runtimes/claude/config";

inline constexpr std::string_view kClaudeAdapterPackage = "@agentclientprotocol/claude-agent-acp";
inline constexpr std::string_view kCodexAdapterPackage = "@agentclientprotocol/codex-acp";

namespace app_runtime_env {

core::Result<EnvironmentMap, IoError> grok_runtime_env_with_home(const std::optional<EnvironmentMap>& base,
                                                                 const std::filesystem::path& home);
core::Result<EnvironmentMap, IoError> codex_runtime_env_with_home(const std::optional<EnvironmentMap>& base,
                                                                  const std::optional<AcpProcessCommand>& command,
                                                                  const std::filesystem::path& home);
core::Result<EnvironmentMap, IoError> claude_runtime_env_with_home(const std::optional<EnvironmentMap>& base,
                                                                   const std::optional<AcpProcessCommand>& command,
                                                                   const std::filesystem::path& home);

core::Result<EnvironmentMap, IoError> grok_runtime_env_at(const std::optional<EnvironmentMap>& base,
                                                          const std::filesystem::path& app_data_root);
core::Result<EnvironmentMap, IoError> codex_runtime_env_at(const std::optional<EnvironmentMap>& base,
                                                           const std::optional<AcpProcessCommand>& command,
                                                           const std::filesystem::path& app_data_root);
core::Result<EnvironmentMap, IoError> claude_runtime_env_at(const std::optional<EnvironmentMap>& base,
                                                            const std::optional<AcpProcessCommand>& command,
                                                            const std::filesystem::path& app_data_root);

// Sets the variable to the path's text, or removes it without a path. A path that is not UTF-8
// leaves the variable as it was.
core::Result<void, IoError> replace_optional_path(EnvironmentMap& environment, std::string_view name,
                                                  const std::optional<std::filesystem::path>& path);

// The app-managed Codex executable for an adapter command (its first argument is the start of
// the look-up): the native package's binary, else the JavaScript launcher.
std::optional<std::filesystem::path> managed_codex_executable(const AcpProcessCommand& command);

// The native Claude executable of the agent SDK, looked up from the start path's directory up.
std::optional<std::filesystem::path> managed_claude_executable(const AcpProcessCommand& command);

// The first <ancestor>/node_modules/<package> holding a package.json, from the start path's
// parent up to the root.
std::optional<std::filesystem::path> resolve_package_directory(const std::filesystem::path& start,
                                                               std::string_view package);

}  // namespace app_runtime_env

// The app-managed adapter of a product: the Node program with root/agents/<product>/node_modules/
// <package>/dist/index.js, when that file exists.
std::optional<AcpProcessCommand> resolve_managed_agent(const std::filesystem::path& app_data_root,
                                                       const std::string& node_program,
                                                       std::string_view product_directory, std::string_view package);

}  // namespace talvaro::agent_client
