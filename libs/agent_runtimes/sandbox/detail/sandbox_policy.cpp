/*
 * Builds a sandbox policy in steps: new_policy fixes the root, workspace and runtime directory,
 * then each with-function takes the policy by value, replaces one list and returns it. Apart from
 * the host tool paths, which are stored unchecked, a path is resolved in the file system and
 * compared with its written form, so one that leads through a link is refused. Shared directories
 * are tested against the three directories, so new_policy has to come first.
 */
#include "agent_runtimes/sandbox/detail/sandbox_policy.hpp"

#include "core/os_error.hpp"
#include "core/path.hpp"

#include <algorithm>
#include <system_error>

namespace talvaro::agent_runtimes::sandbox_policy {

namespace fs = std::filesystem;

namespace {

IoError invalid_root()
{
    return IoError{std::errc::permission_denied, std::string(kInvalidSandboxRoot)};
}

// The cast keeps the error number as the kind, so a missing path stays distinguishable (ENOENT
// becomes no_such_file_or_directory) from a broken rule.
IoError from_system(const std::error_code& error)
{
    return IoError{static_cast<std::errc>(error.value()), core::os_error_text(error.value())};
}

// fs::canonical needs an existing path, so a missing one ends as a system error and not as an
// invalid root.
core::Result<fs::path, IoError> canonical_form(const fs::path& path)
{
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error)
        return std::unexpected(from_system(error));
    return result;
}

// Tested both ways, because the order of the arguments says nothing about which contains the
// other: /a and /a/b overlap in either order.
bool nested(const fs::path& left, const fs::path& right)
{
    return core::path_starts_with(left, right) || core::path_starts_with(right, left);
}

// The root may be reached through a link, the part below it may not. With root /data linking to
// /srv/app, the child /data/agent-workspaces/w1 leaves agent-workspaces/w1, and its canonical form
// must be /srv/app/agent-workspaces/w1. If w1 links elsewhere, the forms differ and the child is
// refused.
core::Result<fs::path, IoError> managed_child(const fs::path& root, const fs::path& canonical_root,
                                              const fs::path& child, const fs::path& managed_directory)
{
    const auto remainder = core::strip_path_prefix(child, root);
    if (!remainder)
        return std::unexpected(invalid_root());
    fs::path canonical_child = TRY(canonical_form(child));
    const auto components = core::path_components(*remainder);
    // Nothing left after the prefix means that the child is the root itself.
    if (components.empty())
        return std::unexpected(invalid_root());
    // Dot components are refused as written, since resolving them would hide a detour. A rooted
    // component would make the join below discard canonical_root.
    for (const auto& component : components) {
        if (component == ".." || component == "." || component.has_root_directory())
            return std::unexpected(invalid_root());
    }
    // A link on the way would make the canonical child differ from the path as written.
    if (!core::same_path(canonical_child, canonical_root / *remainder))
        return std::unexpected(invalid_root());
    // Strictly inside: agent-workspaces itself is refused, agent-workspaces/w1 passes.
    if (core::same_path(canonical_child, managed_directory) ||
        !core::path_starts_with(canonical_child, managed_directory))
        return std::unexpected(invalid_root());
    return canonical_child;
}

core::Result<std::vector<fs::path>, IoError> canonical_paths(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> kept;
    for (const auto& path : paths) {
        // Not canonical_form, which would fail for a path that does not exist yet.
        auto resolved = core::resolve_destination(path);
        if (!resolved)
            return std::unexpected(from_system(resolved.error()));
        // A path in another form is refused, not replaced, so the policy names the same paths as
        // the caller.
        if (!core::same_path(*resolved, path))
            return std::unexpected(invalid_root());
        const bool seen = std::ranges::any_of(kept, [&](const fs::path& k) { return core::same_path(k, path); });
        if (!seen)
            kept.push_back(std::move(*resolved));
    }
    return kept;
}

}  // namespace

core::Result<AgentSandboxPolicy, IoError> new_policy(const fs::path& root, const fs::path& workspace,
                                                     const fs::path& runtime_directory)
{
    const fs::path canonical_root = TRY(canonical_form(root));
    // Neither name is resolved: if one were a link, the canonical child would lie elsewhere and be
    // refused.
    const fs::path workspaces = canonical_root / "agent-workspaces";
    const fs::path runtimes = canonical_root / "agent-runtimes";
    fs::path canonical_workspace = TRY(managed_child(root, canonical_root, workspace, workspaces));
    fs::path canonical_runtime = TRY(managed_child(root, canonical_root, runtime_directory, runtimes));
    // The two parents are siblings, so this guards the rule should their names ever change.
    if (nested(canonical_workspace, canonical_runtime))
        return std::unexpected(invalid_root());
    return AgentSandboxPolicy(canonical_root, std::move(canonical_workspace), std::move(canonical_runtime));
}

core::Result<AgentSandboxPolicy, IoError> with_shared_directories(AgentSandboxPolicy policy,
                                                                  std::vector<fs::path> directories)
{
    std::vector<fs::path> accepted;
    for (const auto& directory : directories) {
        const fs::path canonical_directory = TRY(canonical_form(directory));
        if (!core::same_path(canonical_directory, directory))
            return std::unexpected(invalid_root());
        std::error_code error;
        // Canonical paths can also name files, so the kind needs its own test.
        if (!fs::is_directory(canonical_directory, error))
            return std::unexpected(invalid_root());
        // An empty root (a policy not built here) overlaps everything: nothing is shared.
        for (const fs::path* managed : {&policy.root, &policy.workspace, &policy.runtime_home}) {
            if (nested(canonical_directory, *managed))
                return std::unexpected(invalid_root());
        }
        // Only an exact repeat is refused; /x and /x/sub can both be shared.
        if (std::ranges::any_of(accepted, [&](const fs::path& a) { return core::same_path(a, canonical_directory); }))
            return std::unexpected(invalid_root());
        accepted.push_back(canonical_directory);
    }
    // Assigned after the loop, so one bad entry fails the whole call; an empty list clears earlier
    // entries.
    policy.shared_directories = std::move(accepted);
    return policy;
}

core::Result<AgentSandboxPolicy, IoError> with_read_only_paths(AgentSandboxPolicy policy, std::vector<fs::path> paths)
{
    policy.read_only_paths = TRY(canonical_paths(paths));
    return policy;
}

AgentSandboxPolicy with_host_tool_paths(AgentSandboxPolicy policy, std::vector<fs::path> paths)
{
    policy.host_tool_paths = std::move(paths);
    return policy;
}

core::Result<AgentSandboxPolicy, IoError> with_git_metadata_paths(AgentSandboxPolicy policy,
                                                                  std::vector<fs::path> paths)
{
    policy.git_metadata_paths = TRY(canonical_paths(paths));
    return policy;
}

}  // namespace talvaro::agent_runtimes::sandbox_policy
