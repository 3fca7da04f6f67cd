#pragma once

// Unpacking npm tarballs and the Node.js archive under a destination, nothing outside it (see
// core/archive_unpacker.hpp for what is skipped or refused).

#include "core/archive_unpacker.hpp"
#include "core/file.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::agent_installation {

// A gzip-compressed tar held in memory, its top directory dropped; a failure's text. With a write
// limit, a file that would take its count past the limit stops the unpacking.
core::Result<void, core::UnpackFailure> unpack_tarball(std::string_view bytes, const std::filesystem::path& destination,
                                                       core::WriteLimit* write_limit = nullptr);

struct ExtractArchiveError {
    enum class Kind {
        UnsupportedFormat,  // text: the kind asked for
        Io,  // text: the operating system's wording
        Archive,  // text: the archive reader's wording
    };
    Kind kind = Kind::Io;
    std::string text;
    // What failed below: the archive file's read, or the unpacking.
    std::variant<std::monostate, core::FileError, core::UnpackFailure> cause = {};
};

// The archive file at `archive` by its kind, "tar.gz" or "zip"; any other kind is UnsupportedFormat.
core::Result<void, ExtractArchiveError>
extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination, std::string_view kind);

}  // namespace talvaro::agent_installation
