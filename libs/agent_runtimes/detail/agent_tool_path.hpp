#pragma once

// The small path operations the client factory, the project toolchain and the restricted git
// share: a command's directory, the text of an agent's PATH and a path git reports.

#include "agent_client/acp/io_error.hpp"
#include "core/result.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::agent_tool_path {

using agent_client::IoError;

// The fixed tail of every agent PATH, in order.
inline constexpr std::array<std::string_view, 4> kSystemCommandDirectories = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// The command's parent directory, canonical; "Tool command has no directory" for a command
// without one; a canonicalisation error as it comes.
core::Result<std::filesystem::path, IoError> command_directory(const std::filesystem::path& command);

// The first directory, the listed ones, the last one, then the system directories, each kept at
// its first occurrence, joined with ":". A directory holding ":" cannot be joined.
core::Result<std::string, IoError> project_command_path(const std::optional<std::filesystem::path>& first,
                                                        const std::vector<std::filesystem::path>& directories,
                                                        const std::optional<std::filesystem::path>& last);

// Runs `git` with `arguments` in `directory`, reading the restricted configuration file only
// (GIT_CONFIG_GLOBAL, GIT_CONFIG_NOSYSTEM=1; the rest of the application's environment is
// inherited except git's own GIT_* variables), and gives the path it prints, joined onto the directory when relative. Nothing when
// git exits unsuccessfully; an error when it cannot be run. Blocks until git exits.
core::Result<std::optional<std::filesystem::path>, IoError> git_path(const std::filesystem::path& git,
                                                                     const std::filesystem::path& configuration_file,
                                                                     const std::filesystem::path& directory,
                                                                     const std::vector<std::string>& arguments);

}  // namespace talvaro::agent_runtimes::agent_tool_path
