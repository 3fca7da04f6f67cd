#pragma once

// A repository's configuration and hooks found by reading its ".git" entry directly, without
// running git: a ".git" directory, or a pointer file of a linked worktree or submodule.

#include "agent_client/acp/io_error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes {

using agent_client::IoError;

// The pointer file (when ".git" is one), then the common configuration, the per-worktree
// configuration and the common hooks; empty when there is no ".git".
core::Result<std::vector<std::filesystem::path>, IoError> standard_git_paths(const std::filesystem::path& repository);
core::Result<std::vector<std::filesystem::path>, IoError>
default_protected_paths(const std::filesystem::path& git_directory);
core::Result<std::filesystem::path, IoError> common_git_dir(const std::filesystem::path& git_directory);
// The single-line path after `prefix` in `file`, joined onto `base` and canonicalised.
core::Result<std::filesystem::path, IoError> git_file_target(const std::filesystem::path& file, std::string_view prefix,
                                                             const std::filesystem::path& base);

}  // namespace talvaro::agent_runtimes
