#pragma once

// Writes an archive's entries under a destination without ever leaving it. The first path
// component of every entry is dropped (npm and Node.js archives hold everything under one top
// directory). Entries that name a root, a ".." step, a device, a FIFO or a socket are skipped,
// as is a symbolic link whose target is absolute or, judged from the link's own folder, leads
// out of the destination, and a hard link that does not name a regular file inside it. Every
// folder below the destination is opened without following links, so no entry is written through
// a symbolic link an earlier entry left; an existing entry is unlinked before it is replaced.
// Set-id and sticky bits are dropped.

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace talvaro::agent_installation::detail {

enum class ArchiveFormat { TarGz, Zip };

struct UnpackFailure {
    bool archive_error = false;  // the reader refused the data (else a file-system failure)
    std::string message;
};

core::Result<void, UnpackFailure> unpack_archive(std::string_view bytes, const std::filesystem::path& destination,
                                                 ArchiveFormat format);

}  // namespace talvaro::agent_installation::detail
