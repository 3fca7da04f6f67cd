/*
 * Gathers a policy's directories into one list and checks that each one is already its own
 * resolved destination, stopping at the first that is not.
 */
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"

#include "core/path.hpp"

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

bool sandbox_roots_resolved(const AgentSandboxPolicy& policy)
{
    const auto roots = policy.checked_roots();
    return std::all_of(roots.begin(), roots.end(), [](const fs::path& root) {
        // A root that cannot be resolved fails just like one that resolves elsewhere: a link /a to
        // /b gives /b, which differs.
        auto resolved = core::resolve_destination(root);
        return resolved && core::same_path(*resolved, root);
    });
}

}  // namespace talvaro::agent_client
