#pragma once

// The agents' base directory, "agents" in the application data directory: fixed once at start-up
// and read by every installation afterwards.

#include "core/file.hpp"
#include "core/result.hpp"

#include <filesystem>

namespace talvaro::agent_installation {

// Creates "<data dir>/agents" with its parents and remembers the data directory for the process;
// a directory remembered earlier stays. On failure nothing is remembered.
core::Result<void, core::FileError> initialize_agent_base_dir(const std::filesystem::path& data_directory);

// "<data dir>/agents/<name>". Asking before a successful initialisation is a programming error
// that stops the process.
std::filesystem::path get_agent_base_dir(const std::filesystem::path& name);

}  // namespace talvaro::agent_installation
