#pragma once

// Where the Codex product's files are, relative to its product directory ("codex").

#include <filesystem>

namespace talvaro::agent_installation::codex_package_layout {

// node_modules/@agentclientprotocol/codex-acp
std::filesystem::path package_dir(const std::filesystem::path& product_directory);
// The adapter's entry file, the installed path: <package_dir>/dist/index.js
std::filesystem::path codex_entry_path(const std::filesystem::path& product_directory);
// The Codex command-line program the adapter starts: node_modules/@openai/codex/bin/codex.js
std::filesystem::path codex_provider_path(const std::filesystem::path& product_directory);

}  // namespace talvaro::agent_installation::codex_package_layout
