#pragma once

// Where a file link of a member's reply may lead: to a regular file inside that member's
// workspace or inside a directory shared with the meeting, judged on the canonical target so that
// no symbolic link or ".." leads out.

#include "commands/error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace talvaro::commands {

class AgentWorkspaceFileCommandState;

inline constexpr std::string_view kFileLocationsUnavailable = "The authorized file locations are unavailable.";
inline constexpr std::string_view kInvalidFileLink = "This local file link is invalid.";
inline constexpr std::string_view kLinkedFileMissing = "This linked file does not exist.";
inline constexpr std::string_view kLinkOutsideAuthorizedDirectories =
    "This link points outside the authorized directories.";
inline constexpr std::string_view kOnlyRegularFiles = "Only regular files can be opened from links.";

// The path to try for `link`: a relative link (every component a name or ".") joined onto the
// canonical workspace, an absolute one as it stands. The link is a plain path: no scheme,
// percent-decoding or line suffix is read into it.
core::Result<std::filesystem::path, CommandError> link_candidate(const std::filesystem::path& canonical_workspace,
                                                                 std::string_view link);

// The canonical path of the file `link` names, once it is known to be a regular file inside the
// workspace or one of the meeting's shared directories.
core::Result<std::filesystem::path, CommandError> resolve_authorized_file(const std::filesystem::path& workspace,
                                                                          std::string_view link,
                                                                          const AgentWorkspaceFileCommandState& state,
                                                                          std::string_view meeting_id);

}  // namespace talvaro::commands
