/*
 * Opens, reads, writes and creates files and directories through POSIX calls, handing each failure
 * back as a FileError that carries the errno. Descriptors obtained from open_no_follow live in a
 * UniqueFd, so early returns, including those hidden in TRY, still close them. Reading inspects
 * the opened descriptor first and then lets read_to_end enforce the size bound on the bytes that
 * really arrive. Atomic writing depends on its order: create the temporary, set its mode, write,
 * fsync, close, rename, then fsync the directory.
 */
#include "core/file.hpp"

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>

namespace talvaro::core {

std::string FileError::display() const
{
    std::string text = operation;
    if (!path.empty()) {
        text += ' ';
        text += path.string();
    }
    text += ": ";
    text += os_error_text(error_number);
    return text;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd()
{
    reset();
}

int UniqueFd::release() noexcept
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// The argument must not be the descriptor already held: that one is closed first, and its stale
// number would then be stored.
void UniqueFd::reset(int fd) noexcept
{
    // close(2) is not retried on EINTR: on Linux the descriptor is released either way.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace {

FileError file_failure(std::string operation, const std::filesystem::path& path, int error_number)
{
    return FileError{std::move(operation), path, error_number};
}

std::filesystem::path directory_of(const std::filesystem::path& path)
{
    // A bare name such as "notes.txt" has an empty parent, which cannot be opened for the
    // directory fsync, so "." stands in for it.
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string temporary_name_for(const std::filesystem::path& target)
{
    // The counter is shared by all threads, so two writers in one process get different names; the
    // process id separates concurrent processes, and the random part makes a clash with a leftover
    // file unlikely. For "a/notes.txt" the result looks like ".notes.txt.tmp-1234-0-" followed by
    // eight hex digits.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u-%08llx", static_cast<int>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed),
                  static_cast<unsigned long long>(generator() & 0xffffffffULL));
    return "." + target.filename().string() + suffix;
}

}  // namespace

std::string random_temporary_name()
{
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // Both ends of the distribution are inclusive: with 62 characters the index runs from 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i)
        name += kAlphabet[pick(generator)];
    return name;
}

namespace {

Result<void, FileError> fsync_directory(const std::filesystem::path& directory)
{
    auto fd = TRY(open_no_follow(directory, O_RDONLY | O_DIRECTORY));
    // EINVAL means the descriptor does not support syncing, so it counts as success; other errors
    // are reported.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return std::unexpected(file_failure("fsync", directory, errno));
    return {};
}

Result<void, FileError> write_and_sync(int fd, std::string_view bytes, mode_t mode, const std::filesystem::path& path)
{
    // The umask must not weaken or widen the mode the caller asked for.
    if (::fchmod(fd, mode) != 0)
        return std::unexpected(file_failure("chmod", path, errno));
    TRY(write_all(fd, bytes, path));
    // The data must reach the disk before the caller renames the file, or a crash could leave the
    // target's name on incomplete content.
    if (::fsync(fd) != 0)
        return std::unexpected(file_failure("fsync", path, errno));
    return {};
}

}  // namespace

Result<UniqueFd, FileError> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode)
{
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return UniqueFd(fd);
        if (errno != EINTR)
            return std::unexpected(file_failure("open", path, errno));
    }
}

Result<void, FileError> write_all(int fd, std::string_view bytes, const std::filesystem::path& path, WriteCall write)
{
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(file_failure("write", path, errno));
        }
        if (written == 0)
            return std::unexpected(file_failure("write", path, EIO));
        // After a short write only the rest is offered again: if 4 of 10 bytes were accepted, the
        // next call gets the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<std::string, FileError> read_to_end(int fd, const std::filesystem::path& path, std::size_t max_bytes)
{
    std::string content;
    struct stat info {};
    // The reported size only saves reallocations; a failed fstat or a wrong size does not affect
    // the result.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        content.reserve(std::min(static_cast<std::size_t>(info.st_size), max_bytes));
    char block[64 * 1024];
    for (;;) {
        // One byte past the bound is enough to tell that the content is too large.
        const std::size_t room = max_bytes - content.size();
        // With a bound of 10 and 7 bytes held, room is 3 and 4 bytes are asked for. Getting 4
        // proves the content too large; getting 3 fills the bound, and the next one-byte read
        // tells end of file from excess. The content never outgrows the bound, so the subtraction
        // for room cannot wrap.
        const std::size_t wanted = room < sizeof block ? room + 1 : sizeof block;
        ssize_t count = ::read(fd, block, wanted);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(file_failure("read", path, errno));
        }
        if (count == 0)
            return content;
        if (static_cast<std::size_t>(count) > room)
            return std::unexpected(file_failure("read", path, EFBIG));
        content.append(block, static_cast<std::size_t>(count));
    }
}

Result<std::string, FileError> read_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes
    // nothing for the regular file that is read.
    auto fd = TRY(open_no_follow(path, O_RDONLY | O_NONBLOCK));
    struct stat info {};
    // Asking the descriptor rather than the path ensures that the file checked is the one read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(file_failure("stat", path, errno));
    if (S_ISDIR(info.st_mode))
        return std::unexpected(file_failure("read", path, EISDIR));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(file_failure("read", path, EINVAL));
    // Refuses early, before any reading; a file that grows afterwards is still caught by
    // read_to_end.
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return std::unexpected(file_failure("read", path, EFBIG));
    return read_to_end(fd.get(), path, max_bytes);
}

Result<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    return write_file_atomic(path, bytes, mode, [&path] { return temporary_name_for(path); });
}

Result<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                          const std::function<std::string()>& temporary_file_name)
{
    const auto directory = directory_of(path);
    std::filesystem::path temporary;
    UniqueFd fd;
    // A clash of names (a leftover of a crashed writer) only means another name is tried.
    for (int attempt = 0;; ++attempt) {
        temporary = directory / temporary_file_name();
        auto opened = open_no_follow(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (opened) {
            fd = std::move(*opened);
            break;
        }
        // Attempts 0 to 8 allow nine names in all; an error other than EEXIST ends the search at
        // once.
        if (opened.error().error_number != EEXIST || attempt == 8)
            return std::unexpected(opened.error());
    }

    auto written = write_and_sync(fd.get(), bytes, mode, temporary);
    fd.reset();
    if (!written) {
        ::unlink(temporary.c_str());
        return std::unexpected(written.error());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // The error is built before unlink, which may overwrite errno.
        auto error = file_failure("rename", path, errno);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return fsync_directory(directory);
}

namespace {

Result<void, FileError> make_one_directory(const std::filesystem::path& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) == 0)
        return {};
    // Saved because the stat below may change errno. Trying mkdir first also tolerates another
    // process creating the directory at the same moment.
    int error_number = errno;
    struct stat info {};
    // stat follows symbolic links, so a link to a directory is accepted; a dangling link keeps
    // EEXIST.
    if (error_number == EEXIST && ::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return {};
        error_number = ENOTDIR;
    }
    return std::unexpected(file_failure("mkdir", path, error_number));
}

}  // namespace

Result<void, FileError> ensure_directory(const std::filesystem::path& path, mode_t mode)
{
    // Purely textual: "a/./b/../c/" becomes "a/c/" without consulting the file system.
    auto target = path.lexically_normal();
    if (!target.empty() && !target.has_filename())
        target = target.parent_path();  // "a/b/" names "a/b"
    if (target.empty())
        return std::unexpected(file_failure("mkdir", path, ENOENT));

    if (target == target.root_path())
        return {};  // the root exists; its mode is not ours to change

    std::filesystem::path prefix;
    // For "/a/b" the prefixes are "/", which is skipped, and "/a", which is created here; the loop
    // stops at "/a/b", which is left for the call with the caller's mode.
    for (auto it = target.begin(); it != target.end(); ++it) {
        prefix /= *it;
        if (std::next(it) == target.end())
            break;
        if (prefix == prefix.root_path())
            continue;
        TRY(make_one_directory(prefix, 0777));
    }
    TRY(make_one_directory(target, mode));
    // mkdir filters the mode through the umask, so 0770 under umask 022 would give 0750.
    if (::chmod(target.c_str(), mode) != 0)
        return std::unexpected(file_failure("chmod", target, errno));
    return {};
}

}  // namespace talvaro::core
