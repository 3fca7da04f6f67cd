#pragma once

// The two checks that keep agents' writes to git metadata narrow: a Codex command request may ask
// for nothing extra, or only for write access to exactly one repository's common git directory
// for a plain git command; and whether a file path lies in git metadata at all.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <vector>

namespace talvaro::agent_runtimes::git_mutation {

// Yes when the request's "talvaroAdditionalPermissions" is absent or empty, or when its command is
// a simple git command (no control operator, redirection, grouping or substitution outside
// quotes) asking only for write access to one of `git_metadata_paths` (network at most explicitly
// off). JSON null counts as absent throughout.
bool grants_git_metadata(const nlohmann::json& request, const std::vector<std::filesystem::path>& git_metadata_paths);

// Yes when the path's resolved destination equals or lies inside one of the git metadata paths.
bool path_is_git_metadata(const std::filesystem::path& path,
                          const std::vector<std::filesystem::path>& git_metadata_paths);

// The file-system part of the additional permissions: one write path, one write entry, or both,
// each naming a git metadata path exactly.
bool exact_metadata_permissions(const nlohmann::json& file_system,
                                const std::vector<std::filesystem::path>& git_metadata_paths);

// A text whose canonical path equals one of the git metadata paths (a path inside one does not
// count).
bool exact_metadata_path(const nlohmann::json& value, const std::vector<std::filesystem::path>& git_metadata_paths);

// Absent (null), or an object whose keys are all "type" or "path".
bool known_keys(const nlohmann::json& value);

}  // namespace talvaro::agent_runtimes::git_mutation
