#pragma once

// Which places an agent must be able to read to run the Host's tools: the tool directories, the
// installation prefixes behind them and the usual tool caches of the home directory, with the
// Host's private and credential locations cut out.

#include "agent_runtimes/host_tools/detail/protected_paths.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes {

// Joined to the home directory, in this order.
inline constexpr std::array<std::string_view, 15> kToolCacheDirectories = {
    ".rustup", ".cargo",         ".pyenv",         ".rbenv",          ".nvm",       ".volta",     ".bun",     ".deno",
    ".sdkman", ".m2/repository", ".gradle/caches", ".gradle/wrapper", "go/pkg/mod", ".cache/pip", ".cache/uv"};

// The PATH entries that are absolute existing directories (links followed), each once, in order.
std::vector<std::filesystem::path> sanitized_path_directories(std::string_view path_text);

// The read-only roots for `command_directories`; `home` is canonical. Sorted, none inside another.
std::vector<std::filesystem::path> host_tool_grants(const std::vector<std::filesystem::path>& command_directories,
                                                    const std::filesystem::path& home,
                                                    const ProtectedPaths& protected_paths);

// The full paths of the directory's entries, sorted; nothing when listing fails at any point.
std::optional<std::vector<std::filesystem::path>> child_paths(const std::filesystem::path& directory);

// Grants `path` whole when no excluded path lies in it, else its children one by one, never an
// excluded path or anything inside one.
void grant_entry(const std::filesystem::path& path, const std::vector<std::filesystem::path>& excluded,
                 std::vector<std::filesystem::path>& grants);

}  // namespace talvaro::agent_runtimes
