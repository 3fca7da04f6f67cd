#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"

#include <algorithm>

namespace talvaro::agent_client {

namespace fs = std::filesystem;

std::vector<fs::path> AgentSandboxPolicy::checked_roots() const
{
    std::vector<fs::path> roots{workspace, runtime_home};
    roots.insert(roots.end(), shared_directories.begin(), shared_directories.end());
    roots.insert(roots.end(), read_only_paths.begin(), read_only_paths.end());
    roots.insert(roots.end(), git_metadata_paths.begin(), git_metadata_paths.end());
    return roots;
}

namespace workspace_permission_handler {

core::Result<fs::path, std::error_code> resolve_destination(const fs::path& path)
{
    if (path.empty() || !path.has_filename() || !path.has_parent_path())
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return std::unexpected(ec);
    std::vector<fs::path> missing;
    fs::path existing = absolute;
    for (;;) {
        auto canonical = fs::canonical(existing, ec);
        if (!ec) {
            for (auto it = missing.rbegin(); it != missing.rend(); ++it)
                canonical /= *it;
            return canonical.lexically_normal();
        }
        if (ec != std::errc::no_such_file_or_directory)
            return std::unexpected(ec);
        if (!existing.has_filename() || existing == existing.parent_path())
            return std::unexpected(ec);
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
}

}  // namespace workspace_permission_handler

bool sandbox_roots_resolved(const AgentSandboxPolicy& policy)
{
    const auto roots = policy.checked_roots();
    return std::all_of(roots.begin(), roots.end(), [](const fs::path& root) {
        auto resolved = workspace_permission_handler::resolve_destination(root);
        if (!resolved)
            return false;
        return std::equal(resolved->begin(), resolved->end(), root.begin(), root.end());
    });
}

}  // namespace talvaro::agent_client
