#include "agent_installation/installer/utils/detail/extract_archive.hpp"

#include "core/archive_unpacker.hpp"
#include "core/file.hpp"
#include "core/os_error.hpp"

namespace talvaro::agent_installation {

namespace {
// The Node.js archive is some tens of MiB; this leaves it room to grow.
constexpr std::size_t kArchiveReadLimit = std::size_t{1} << 30;
}  // namespace

core::Result<void, core::UnpackFailure> unpack_tarball(std::string_view bytes, const std::filesystem::path& destination,
                                                       core::WriteLimit* write_limit)
{
    return core::unpack_archive(bytes, destination, core::ArchiveFormat::TarGz, core::TopDirectory::Drop, write_limit);
}

core::Result<void, ExtractArchiveError> extract_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& destination, std::string_view kind)
{
    core::ArchiveFormat format;
    if (kind == "tar.gz")
        format = core::ArchiveFormat::TarGz;
    else if (kind == "zip")
        format = core::ArchiveFormat::Zip;
    else
        return std::unexpected(ExtractArchiveError{ExtractArchiveError::Kind::UnsupportedFormat, std::string(kind)});

    auto bytes = core::read_file(archive, kArchiveReadLimit);
    if (!bytes)
        return std::unexpected(
            ExtractArchiveError{ExtractArchiveError::Kind::Io, bytes.error().display(), std::move(bytes.error())});
    auto unpacked = core::unpack_archive(*bytes, destination, format);
    if (!unpacked) {
        // A tar that cannot be read is an input error like any other; only ZIP has a reader error of its own.
        const bool archive_error = unpacked.error().archive_error && format == core::ArchiveFormat::Zip;
        auto text = unpacked.error().message;
        return std::unexpected(
            ExtractArchiveError{archive_error ? ExtractArchiveError::Kind::Archive : ExtractArchiveError::Kind::Io,
                                std::move(text), std::move(unpacked.error())});
    }
    return {};
}

}  // namespace talvaro::agent_installation
