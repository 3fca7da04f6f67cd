#pragma once

// The restricted git offered to agents: a working git of the Host's, a global configuration of
// the application's own holding only the Host's identity (and hooks path), a "git" wrapper for
// the agent's PATH, and the git places each repository must keep read-only for the agent.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "core/result.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvaro::logging {
class MainLog;
}

namespace talvaro::agent_runtimes {

using agent_client::EnvironmentMap;
using agent_client::IoError;

inline constexpr std::string_view kGitUnavailableWarning =
    "Host Git is unavailable to Agents; install Git using the operating system developer tools";
inline constexpr std::string_view kGitConfigurationUnavailableWarning =
    "Restricted Host Git configuration is unavailable to Agents";

// The first candidate whose "--version" succeeds and prints "git version ".
std::optional<std::filesystem::path> first_working_git(const std::vector<std::filesystem::path>& candidates);
// The first "git" that is an executable regular file in a PATH text, absolute entries only.
std::optional<std::filesystem::path> git_on_path(std::string_view path_text);
// The Command Line Tools' git, the one xcrun names, /usr/bin/git (the first two simply fail where
// there is no Xcode), then the first git on the application's own PATH.
std::vector<std::filesystem::path> default_git_candidates();
// The first working one of default_git_candidates.
std::optional<std::filesystem::path> discover_git();

// git's own programs directory, canonical.
std::optional<std::filesystem::path> git_exec_path(const std::filesystem::path& git);
// `git config --get <key>` in `directory` under the application's own environment: a single-line
// non-empty value, or nothing.
std::optional<std::string> git_config_value(const std::filesystem::path& git, const std::filesystem::path& directory,
                                            std::string_view key);
// The Host's user.name and user.email as author and committer, each only when set.
void set_git_identity(EnvironmentMap& environment, const std::filesystem::path& git,
                      const std::filesystem::path& directory);

// The restricted configuration's text: the identity, then the hooks path when there is one.
std::string restricted_git_config_text(std::string_view name, std::string_view email,
                                       const std::optional<std::string>& hooks_path);
// "#!/bin/sh" and an exec of `git` with every argument.
std::string git_wrapper_text(std::string_view git);

// Writes "agent-runtimes/project-toolchain/gitconfig" under `root` from the Host's identity and
// hooks path (temporary file, 0600, renamed over it) and gives its canonical path; nothing,
// after a warning in the log, when the identity is missing or the file cannot be written.
std::optional<std::filesystem::path> available_git_config(const std::filesystem::path& root,
                                                          const std::filesystem::path& git,
                                                          const std::shared_ptr<logging::MainLog>& log);
// Installs the wrapper "agent-runtimes/project-toolchain/bin/git" (0755, renamed over the old
// one) and gives its canonical directory.
core::Result<std::filesystem::path, IoError> git_command_directory(const std::filesystem::path& root,
                                                                   const std::filesystem::path& git);

// Resolves `git rev-parse --git-path <name>` in the repository.
core::Result<std::filesystem::path, IoError> repository_path(const std::filesystem::path& git,
                                                             const std::filesystem::path& configuration,
                                                             const std::filesystem::path& repository,
                                                             std::string_view name);

struct ProtectedGitPaths {
    std::filesystem::path common_git_directory;
    // The configuration, the per-worktree configuration, the effective hooks directory.
    std::array<std::filesystem::path, 3> read_only_paths;
};

// Nothing for a directory outside any repository. The hooks directory is the one git names
// (`--git-path hooks`); with a local hooks path it must lie inside the repository's working tree
// or its common git directory, else it is refused. A global hooks path may lie anywhere.
core::Result<std::optional<ProtectedGitPaths>, IoError> protected_git_paths(const std::filesystem::path& git,
                                                                            const std::filesystem::path& configuration,
                                                                            const std::filesystem::path& repository);

// Points the agent's git at the application's configuration and lists what it must not change.
// The wrapper's directory when restricted git is ready, with the first working one of
// `git_candidates` (nothing: default_git_candidates). Nothing when no candidate works, and also
// nothing when the Host's identity is missing: then any git the agent finds reads only an empty
// configuration of the application's (GIT_CONFIG_GLOBAL, GIT_CONFIG_NOSYSTEM=1), never the
// Host's own, with no wrapper, identity or metadata paths, so the agent's commits have no
// identity.
core::Result<std::optional<std::filesystem::path>, IoError> prepare_restricted_git(
    const std::filesystem::path& root, EnvironmentMap& environment,
    const std::vector<std::filesystem::path>& repositories, std::vector<std::filesystem::path>& read_only_paths,
    std::vector<std::filesystem::path>& git_metadata_paths, const std::shared_ptr<logging::MainLog>& log,
    const std::optional<std::vector<std::filesystem::path>>& git_candidates = std::nullopt);

}  // namespace talvaro::agent_runtimes
