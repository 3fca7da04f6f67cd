#pragma once

// Writes an archive's entries under a destination without ever leaving it. The first path
// component of every entry is dropped unless told to keep it (npm and Node.js archives hold
// everything under one top directory). Entries that name a root, a ".." step, a device, a FIFO or
// a socket are skipped, as is a symbolic link whose target is absolute, leads out of the
// destination judged from the link's own folder, or steps up after a step down (through another
// link that could leave), and a hard link that does not name a regular file inside it. Every
// folder below the destination is opened without following links, so no entry is written through
// a symbolic link an earlier entry left; an existing entry is unlinked before it is replaced.
// Set-id and sticky bits are dropped.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvaro::core {

enum class ArchiveFormat { TarGz, Zip };
enum class TopDirectory { Drop, Keep };

struct UnpackFailure {
    bool archive_error = false;  // the reader refused the data (else a file-system failure)
    std::string message;
    bool over_write_limit = false;  // stopped by the WriteLimit
};

// What unpacking may write, counted over every archive it is handed: each regular file by its full
// (apparent) size, a sparse one's holes included, since a small compressed archive can name files
// far larger than itself. A file that would take the count past the limit is not written.
struct WriteLimit {
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
};

Result<void, UnpackFailure> unpack_archive(std::string_view bytes, const std::filesystem::path& destination,
                                           ArchiveFormat format, TopDirectory top = TopDirectory::Drop,
                                           WriteLimit* write_limit = nullptr);
// The same, read from a file as a stream.
Result<void, UnpackFailure> unpack_archive_file(const std::filesystem::path& archive_path,
                                                const std::filesystem::path& destination, ArchiveFormat format,
                                                TopDirectory top = TopDirectory::Drop);

}  // namespace talvaro::core
