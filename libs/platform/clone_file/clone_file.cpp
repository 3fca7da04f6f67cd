/*
 * Writes an open file's content under a name in an open directory. The work goes through a
 * temporary in that same directory: create it, clone or copy into it, close it, then rename it
 * into place. A guard removes the temporary on each early return in between.
 */
#include "platform/clone_file/clone_file.hpp"

#include "core/scope_guard.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace talvaro::platform {

namespace {

// Atomic so that threads of one process get different names; the process id in the name separates
// processes.
std::atomic<unsigned long> temporary_counter{0};

core::FileError file_error(std::string operation, std::filesystem::path path, int error_number)
{
    return core::FileError{std::move(operation), std::move(path), error_number};
}

// A name of our own, not derived from the target's, so that a long target name still fits.
std::string temporary_name()
{
    return ".talvaro-attachment-" + std::to_string(::getpid()) + "-" + std::to_string(++temporary_counter) + ".tmp";
}

core::Result<void, core::FileError> copy_content(int source_fd, int target_fd, const std::filesystem::path& target)
{
    std::vector<char> buffer(256 * 1024);
    off_t offset = 0;
    for (;;) {
        // Reading at an explicit offset starts from the beginning wherever the descriptor stands,
        // and leaves its position unchanged.
        const ssize_t got = ::pread(source_fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            // Interrupted by a signal before anything was read: the same offset is tried again.
            if (errno == EINTR)
                continue;
            return std::unexpected(file_error("read", target, errno));
        }
        if (got == 0)
            return {};
        TRY(core::write_all(target_fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)), target));
        offset += got;
    }
}

}  // namespace

core::Result<CloneMethod, core::FileError> clone_file_into(int source_fd, int directory_fd, std::string_view name,
                                                           const std::filesystem::path& directory_path)
{
    const std::filesystem::path target = directory_path / std::string(name);
    std::string temporary;
    core::UniqueFd out;
    // Only a name already taken leads to another try, up to 100; any other error ends the call at
    // once.
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
        temporary = temporary_name();
        const int fd =
            ::openat(directory_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            out.reset(fd);
        else if (errno != EEXIST)
            return std::unexpected(file_error("open", directory_path / temporary, errno));
    }
    if (!out)
        return std::unexpected(file_error("open", directory_path / temporary, EEXIST));
    core::ScopeGuard remove_temporary([&] { ::unlinkat(directory_fd, temporary.c_str(), 0); });

    CloneMethod method = CloneMethod::Cloned;
    if (::ioctl(out.get(), FICLONE, source_fd) != 0) {
        // Any refusal (another file system, one without shared extents) means a plain copy.
        method = CloneMethod::Copied;
        TRY(copy_content(source_fd, out.get(), target));
    }
    // Closed before the rename so that an error reported only at close still leaves the target as
    // it was. Release gives up ownership first, so the descriptor is not closed twice.
    if (::close(out.release()) != 0)
        return std::unexpected(file_error("close", target, errno));
    if (::renameat(directory_fd, temporary.c_str(), directory_fd, std::string(name).c_str()) != 0)
        return std::unexpected(file_error("rename", target, errno));
    // The temporary's name is gone after the rename, so there is nothing left to remove.
    remove_temporary.disarm();
    return method;
}

}  // namespace talvaro::platform
