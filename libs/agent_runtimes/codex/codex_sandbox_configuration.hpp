#pragma once

// What a Codex launch is given besides its command: the refusal of every configuration and
// execution-rule source the application does not write, the workspace's private temporary and npm
// folders, and the sandbox configuration handed to Codex in CODEX_CONFIG (permission profiles,
// network off, features that would load outside code switched off). The document lives only in
// the launched process's environment; nothing is written to the Codex home.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "agent_client/agent_client_error.hpp"
#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::codex {

using agent_client::EnvironmentMap;
using agent_client::IoError;

// Machine-wide places Codex reads configuration from. A setting so that tests can point it into a
// temporary tree.
struct CodexSystemPaths {
    std::filesystem::path config_file = "/etc/codex/config.toml";
    // What the document's ":slash_tmp" and "/var/tmp" denials hide on this machine.
    std::vector<std::filesystem::path> denied_temporary_places = {"/tmp", "/var/tmp"};
};

inline constexpr std::string_view kExternalCodexConfigurationPrefix =
    "Codex sandbox startup cannot load external configuration or execution rules: ";
inline constexpr std::string_view kCodexManagedHomeMissing = "Codex requires its managed home";
inline constexpr std::string_view kCodexHomeNotSeparate = "Codex workspace and credential home must be separate";
inline constexpr std::string_view kCodexTemporaryDirectoryIsLink = "Codex temporary directory must not be a symlink";
inline constexpr std::string_view kCodexTemporaryDirectory = ".talvaro-tmp";
inline constexpr std::string_view kCodexHomeInsideOpenedTemporaryPlace =
    "Codex cannot keep its credential home private: it lies under /tmp or /var/tmp, inside a folder the agent is "
    "given. Use a data folder outside /tmp and /var/tmp.";

// Nothing when nothing exists at `path` (a dangling link counts as existing; the final link is
// not followed); else kExternalCodexConfigurationPrefix and the path (permission denied), or the
// reason the path could not be examined.
core::Result<void, IoError> reject_source(const std::filesystem::path& path);

// reject_source of, in order: <home>/config.toml, <home>/rules, the system config file,
// <workspace>/.codex/config.toml and <workspace>/.codex/rules; the first refusal ends the check.
core::Result<void, IoError> verify_configuration_sources(const std::filesystem::path& codex_home,
                                                         const std::filesystem::path& workspace,
                                                         const CodexSystemPaths& system = {});

// The CODEX_CONFIG document: profile "talvaro" (minimal reads, /tmp and /var/tmp denied, the
// workspace roots writable, the credential home denied, then each writable root "write" and each
// readable path "read", a later entry for a path replacing an earlier one; network off) and
// "talvaro_read_only" extending it with every root read-only. Object keys sort bytewise. Without
// `deny_home` the home's entry is left out (for a home the temporary denials hide already).
nlohmann::json codex_sandbox_configuration(const std::filesystem::path& canonical_codex_home,
                                           const std::vector<std::filesystem::path>& writable_roots,
                                           const std::vector<std::filesystem::path>& readable_paths,
                                           bool deny_home = true);

// Before every Codex launch: checks the configuration sources, that the workspace and CODEX_HOME
// are apart, makes <workspace>/.talvaro-tmp (private, no link and under none) with "npm-cache" and
// an emptied "npmrc" in it, and sets TMPDIR, NPM_CONFIG_CACHE, NPM_CONFIG_USERCONFIG and
// CODEX_CONFIG (its readable paths: `readable_paths`, then CODEX_PATH when set); removes
// INITIAL_AGENT_MODE. A home under a denied temporary place gets no entry of its own, as the
// sandbox cannot make a mount point for it inside that place (the denial hides it all the same);
// such a home inside a folder the document opens cannot be hidden and is refused
// (kCodexHomeInsideOpenedTemporaryPlace). An "npmrc" that is a link, symbolic or hard, is refused and left as it is,
// so no file it leads to is emptied. Every failure is UnavailableRuntime and leaves the
// environment as far as it was changed.
core::Result<void, agent_client::AgentClientError>
prepare_codex_sandbox_environment(EnvironmentMap& environment, const std::filesystem::path& workspace,
                                  const std::vector<std::filesystem::path>& writable_roots,
                                  const std::vector<std::filesystem::path>& readable_paths,
                                  const CodexSystemPaths& system = {});

}  // namespace talvaro::agent_runtimes::codex
