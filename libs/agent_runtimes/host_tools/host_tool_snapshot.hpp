#pragma once

// The Host's tool directories as discovered once per process: where an agent's PATH looks for
// commands and which places it may read to run them.

#include <filesystem>
#include <vector>

namespace talvaro::agent_runtimes {

// Immutable once made; shared through std::shared_ptr<const HostToolSnapshot>.
struct HostToolSnapshot {
    // The PATH directories that are absolute and exist, in PATH order, first occurrence kept,
    // written as PATH gives them.
    std::vector<std::filesystem::path> command_directories;
    // Canonical, sorted, none equal to or inside another.
    std::vector<std::filesystem::path> read_only_roots;
};

}  // namespace talvaro::agent_runtimes
