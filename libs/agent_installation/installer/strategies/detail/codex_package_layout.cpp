/*
 * Composes the Codex paths by joining names, without touching the disk, so a returned path may not
 * exist.
 */
#include "agent_installation/installer/strategies/detail/codex_package_layout.hpp"

namespace talvaro::agent_installation::codex_package_layout {

std::filesystem::path package_dir(const std::filesystem::path& product_directory)
{
    return product_directory / "node_modules" / "@agentclientprotocol" / "codex-acp";
}

std::filesystem::path codex_entry_path(const std::filesystem::path& product_directory)
{
    return package_dir(product_directory) / "dist" / "index.js";
}

// The program lives in a package beside the adapter's, so this path starts at the product
// directory and not at package_dir.
std::filesystem::path codex_provider_path(const std::filesystem::path& product_directory)
{
    return product_directory / "node_modules" / "@openai" / "codex" / "bin" / "codex.js";
}

}  // namespace talvaro::agent_installation::codex_package_layout
