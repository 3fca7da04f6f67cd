#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace talvaro::agent_installation {

// Any execute bit (0111) on what `path` leads to, links followed; a failed stat answers no.
bool is_binary_executable(const std::filesystem::path& path);

// How long a downloaded program may take to answer "--version" before it is killed.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{std::chrono::seconds(10)};

// Runs `program --version` with no input and answers its standard output, decoded as UTF-8
// (invalid bytes replaced) and trimmed, when it exits with code 0 within `timeout`; nothing when
// it cannot start, fails or is still running at the deadline, when its whole process group is killed.
std::optional<std::string> probe_version(const std::filesystem::path& program,
                                         std::chrono::milliseconds timeout = kVersionProbeTimeout);

}  // namespace talvaro::agent_installation
