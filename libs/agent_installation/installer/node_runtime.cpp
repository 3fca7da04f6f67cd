/*
 * Builds the runtime paths from the data directory and one detection made at call time.
 */
#include "agent_installation/installer/node_runtime.hpp"

namespace talvaro::agent_installation {

agent_runtimes::RuntimePaths managed_runtime_paths(const std::filesystem::path& data_directory,
                                                   NodeRuntimeSettings settings)
{
    agent_runtimes::RuntimePaths paths;
    paths.data_root = data_directory;
    // When nothing is detected the override keeps its default, and a runtime installed later needs
    // a new call to show up.
    if (const auto node = NodeRuntimeInstaller(std::move(settings)).detect())
        paths.node_executable_override = std::filesystem::path(*node);
    return paths;
}

}  // namespace talvaro::agent_installation
