#include "agent_runtimes/agent_runtime_configuration.hpp"

#include <system_error>

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;

fs::path RuntimePaths::managed_node_directory() const
{
    return data_root / "agents" / "node";
}

std::optional<fs::path> RuntimePaths::resolve_node_executable() const
{
    if (node_executable_override)
        return node_executable_override;
    fs::path managed = managed_node_directory() / "bin" / "node";
    std::error_code error;
    if (fs::is_regular_file(managed, error))
        return managed;
    return std::nullopt;
}

}  // namespace talvaro::agent_runtimes
