#pragma once

// Copying one of the Host's files into a member's attachments folder. The copy runs with the
// Host's rights into a folder the agent can write, so nothing there is trusted: the folder must
// be a real folder inside the workspace, opened without following links, and the file is written
// under a temporary name created exclusively and renamed over the target. The source must be a
// regular file (a FIFO would hang the copy, a device could fill the disk).

#include "core/file.hpp"
#include "core/result.hpp"
#include "file_attachment/file_attachment_service.hpp"

#include <filesystem>
#include <string_view>

namespace talvaro::file_attachment {

inline constexpr std::string_view kCopyFailedPrefix = "Failed to copy meeting file: ";

// `workspace/attachments/name` from `source`; the workspace must exist.
core::Result<void, FileAttachmentError>
clone_file_or_copy(const std::filesystem::path& source, const std::filesystem::path& workspace, std::string_view name);

}  // namespace talvaro::file_attachment
