/*
 * Resolves a link in two stages: link_candidate settles which path to try from the text alone,
 * then resolve_authorized_file follows it on disk and judges where it ends. Containment is checked
 * after canonicalisation, since a path that looks inside the workspace may lead out through a
 * symbolic link. Each refusal carries one of the header's fixed messages, without the path.
 */
#include "commands/authorized_file_links.hpp"

#include "commands/agent_workspace_files.hpp"
#include "core/path.hpp"

#include <system_error>

namespace talvaro::commands {
namespace {

std::unexpected<CommandError> refuse(std::string_view message)
{
    return std::unexpected(CommandError{std::string(message)});
}

// std::filesystem::canonical needs the path to exist, so a missing file, an unreadable parent or a
// loop of links all end as nullopt.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

bool inside_shared_directory(const std::filesystem::path& target, const std::vector<std::string>& directories)
{
    for (const auto& directory : directories) {
        if (core::path_starts_with(target, directory))
            return true;
    }
    return false;
}

}  // namespace

core::Result<std::filesystem::path, CommandError> link_candidate(const std::filesystem::path& canonical_workspace,
                                                                 std::string_view link)
{
    if (link.empty())
        return refuse(kInvalidFileLink);
    const std::filesystem::path path(link);
    // Returned unchecked, ".." included; the caller must still canonicalise it and test its
    // location.
    if (path.is_absolute())
        return path;
    // Whole components are compared: "a/../b.txt" is refused although it stays inside, while
    // "notes..txt" passes.
    for (const auto& component : path) {
        if (component == "..")
            return refuse(kInvalidFileLink);
    }
    return canonical_workspace / path;
}

core::Result<std::filesystem::path, CommandError> resolve_authorized_file(const std::filesystem::path& workspace,
                                                                          std::string_view link,
                                                                          const AgentWorkspaceFileCommandState& state,
                                                                          std::string_view meeting_id)
{
    const auto canonical_workspace = canonical_path(workspace);
    if (!canonical_workspace)
        return refuse(kFileLocationsUnavailable);
    const auto candidate = TRY(link_candidate(*canonical_workspace, link));
    const auto target = canonical_path(candidate);
    if (!target)
        return refuse(kLinkedFileMissing);
    // The shared directories are fetched only for a target outside the workspace, so failing to
    // get them does not block the member's own files.
    if (!core::path_starts_with(*target, *canonical_workspace)) {
        const auto shared = state.shared_directories();
        if (!shared)
            return refuse(kFileLocationsUnavailable);
        if (!inside_shared_directory(*target, shared->meeting_directories(meeting_id)))
            return refuse(kLinkOutsideAuthorizedDirectories);
    }
    // A directory can pass the location checks and is stopped here. A failed status query also
    // yields false, and so refuses.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*target, error))
        return refuse(kOnlyRegularFiles);
    return *target;
}

}  // namespace talvaro::commands
