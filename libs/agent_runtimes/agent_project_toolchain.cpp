#include "agent_runtimes/agent_project_toolchain.hpp"

#include "agent_runtimes/detail/agent_tool_path.hpp"
#include "agent_runtimes/git/detail/git_repository.hpp"
#include "agent_runtimes/git/detail/git_toolchain.hpp"
#include "agent_runtimes/host_tools/host_tool_discovery.hpp"
#include "core/os_error.hpp"
#include "core/path.hpp"

#include <algorithm>
#include <system_error>

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;
using agent_client::IoError;

namespace {

core::Result<fs::path, IoError> canonical_toolchain_directory(const fs::path& path)
{
    std::error_code error;
    auto result = fs::canonical(path, error);
    if (error)
        return std::unexpected(IoError{static_cast<std::errc>(error.value()), core::os_error_text(error.value())});
    return result;
}

// The managed Node's command directory, after checking that it is the application's own.
core::Result<std::optional<fs::path>, IoError> add_managed_node(const RuntimePaths& paths,
                                                                std::vector<fs::path>& read_only_paths)
{
    const auto node = paths.resolve_node_executable();
    if (!node)
        return std::optional<fs::path>();
    auto command_directory = agent_tool_path::command_directory(*node);
    if (!command_directory)
        return std::unexpected(std::move(command_directory).error());
    read_only_paths.push_back(*command_directory);

    if (!node->has_parent_path())
        return std::unexpected(IoError{std::errc::io_error, "Node command has no directory"});
    auto installation = node->parent_path();
    if (installation.filename() == "bin" && installation.has_parent_path())
        installation = installation.parent_path();
    auto canonical_installation = canonical_toolchain_directory(installation);
    if (!canonical_installation)
        return std::unexpected(std::move(canonical_installation).error());
    auto managed = canonical_toolchain_directory(paths.managed_node_directory());
    if (!managed)
        return std::unexpected(std::move(managed).error());
    if (!core::same_path(*canonical_installation, *managed))
        return std::unexpected(IoError{std::errc::permission_denied, "Node is not app-managed"});
    read_only_paths.push_back(*canonical_installation);
    return std::optional<fs::path>(*command_directory);
}

}  // namespace

core::Result<AgentProjectToolchain, IoError>
prepare_agent_project_toolchain(const RuntimePaths& paths, agent_client::EnvironmentMap& environment,
                                const std::vector<fs::path>& shared_directories,
                                const AgentProjectToolchainSources& sources)
{
    AgentProjectToolchain toolchain;
    environment["OPENSSL_CONF"] = "";
    environment["NPM_CONFIG_SCRIPT_SHELL"] = "/bin/sh";

    auto node_directory = add_managed_node(paths, toolchain.read_only_paths);
    if (!node_directory)
        return std::unexpected(std::move(node_directory).error());
    for (const auto& directory : shared_directories) {
        auto git_paths = standard_git_paths(directory);
        if (!git_paths)
            return std::unexpected(std::move(git_paths).error());
        toolchain.read_only_paths.insert(toolchain.read_only_paths.end(), git_paths->begin(), git_paths->end());
    }
    auto wrapper_directory =
        prepare_restricted_git(paths.data_root, environment, shared_directories, toolchain.read_only_paths,
                               toolchain.git_metadata_paths, sources.log, sources.git_candidates);
    if (!wrapper_directory)
        return std::unexpected(std::move(wrapper_directory).error());

    const auto snapshot = sources.host_tools ? sources.host_tools() : current_host_tool_snapshot();
    auto path =
        agent_tool_path::project_command_path(*wrapper_directory, snapshot->command_directories, *node_directory);
    if (!path)
        return std::unexpected(std::move(path).error());
    environment["PATH"] = std::move(*path);

    // A shared directory already grants what lies inside it.
    for (const auto& root : snapshot->read_only_roots)
        if (std::ranges::none_of(shared_directories,
                                 [&](const fs::path& shared) { return core::path_starts_with(root, shared); }))
            toolchain.host_tool_paths.push_back(root);
    return toolchain;
}

}  // namespace talvaro::agent_runtimes
