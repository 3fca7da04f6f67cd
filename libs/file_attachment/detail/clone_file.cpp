/*
 * Copies one regular file into a workspace's attachments folder, working on open descriptors
 * rather than paths. The source is opened and checked first, then the folder, and both descriptors
 * go to the platform's clone call. Each failure on the way becomes a CopyFailed error, with the
 * system's own error as its cause where there is one.
 */
#include "file_attachment/detail/clone_file.hpp"

#include "platform/clone_file/clone_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace talvaro::file_attachment {

namespace {

std::unexpected<FileAttachmentError> failed(std::string_view reason)
{
    return std::unexpected(FileAttachmentError::copy_failed(reason));
}

std::unexpected<FileAttachmentError> failed(core::FileError error)
{
    return std::unexpected(FileAttachmentError::copy_failed(std::move(error)));
}

// The source opened without blocking (a FIFO with no writer would), and accepted only when it is
// a regular file.
core::Result<core::UniqueFd, FileAttachmentError> open_source(const std::filesystem::path& source)
{
    core::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return failed(core::FileError{"open", source, errno});
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return failed(core::FileError{"stat", source, errno});
    // The check is made on the open descriptor, so it holds for the very file that is copied, even
    // if the path is changed meanwhile.
    if (!S_ISREG(info.st_mode))
        return failed(source.string() + " is not a regular file");
    // O_NONBLOCK was needed only for the open; the other status flags are kept.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(core::FileError{"fcntl", source, errno});
    return fd;
}

// workspace/attachments, created when missing; a link or anything else in its place is refused.
core::Result<core::UniqueFd, FileAttachmentError> open_attachments(const std::filesystem::path& workspace)
{
    const auto folder = workspace / "attachments";
    core::UniqueFd root(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return failed(core::FileError{"open", workspace, errno});
    // EEXIST also covers a link or a plain file of that name, which the open below then refuses.
    if (::mkdirat(root.get(), "attachments", 0777) != 0 && errno != EEXIST)
        return failed(core::FileError{"mkdir", folder, errno});
    // Opened relative to `root`, so renaming the workspace in between cannot lead to another
    // folder.
    core::UniqueFd fd(::openat(root.get(), "attachments", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // A link gives ELOOP or ENOTDIR depending on the system, a plain file ENOTDIR.
        if (errno == ELOOP || errno == ENOTDIR)
            return failed(folder.string() + " is not a folder inside the member's workspace");
        return failed(core::FileError{"open", folder, errno});
    }
    return fd;
}

}  // namespace

FileAttachmentError FileAttachmentError::copy_failed(std::string_view reason)
{
    return FileAttachmentError(std::string(kCopyFailedPrefix) + std::string(reason), Kind::CopyFailed);
}

FileAttachmentError FileAttachmentError::copy_failed(core::FileError error)
{
    // The message is built before `error` is moved into the cause.
    auto failure = copy_failed(error.display());
    failure.cause = std::move(error);
    return failure;
}

FileAttachmentError FileAttachmentError::copy_failed(std::error_code error)
{
    auto failure = copy_failed(error.message());
    failure.cause = error;
    return failure;
}

core::Result<void, FileAttachmentError>
clone_file_or_copy(const std::filesystem::path& source, const std::filesystem::path& workspace, std::string_view name)
{
    // The source goes first, so a refused one does not leave a new attachments folder behind.
    auto source_fd = TRY(open_source(source));
    auto folder_fd = TRY(open_attachments(workspace));
    auto written = platform::clone_file_into(source_fd.get(), folder_fd.get(), name, workspace / "attachments");
    if (!written)
        return failed(std::move(written.error()));
    return {};
}

}  // namespace talvaro::file_attachment
