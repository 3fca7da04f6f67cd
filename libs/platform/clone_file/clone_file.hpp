#pragma once

// The stand-in for clonefile: a copy-on-write clone where the file system shares extents
// (ioctl FICLONE), a plain copy where it does not, always into a temporary created exclusively
// and then renamed over the target, so a link or file already at the target is replaced and
// never written through.

#include "core/file.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace talvaro::platform {

enum class CloneMethod { Cloned, Copied };

// Writes the content of the open regular file `source_fd` into the open directory `directory_fd`
// under `name` (one path component). `directory_path` only names the directory in errors. On
// failure the temporary is removed and the target is untouched.
core::Result<CloneMethod, core::FileError> clone_file_into(int source_fd, int directory_fd, std::string_view name,
                                                           const std::filesystem::path& directory_path);

}  // namespace talvaro::platform
