#pragma once

#include "core/result.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace talvaro::core {

// An operating-system failure on a file: the operation, the path it concerned and errno.
struct FileError {
    std::string operation;  // "open", "write", "rename", "fsync", "mkdir", ...
    std::filesystem::path path;
    int error_number = 0;

    // "open /some/path: No such file or directory (os error 2)"
    std::string display() const;
};

// Owns one file descriptor and closes it on destruction. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing; the caller closes the returned descriptor.
    int release() noexcept;
    // Closes the held descriptor (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// open(2) with O_NOFOLLOW | O_CLOEXEC added: a symbolic link as the last component is refused
// (error ELOOP). `mode` applies when `flags` contains O_CREAT.
Result<UniqueFd, FileError> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Replaces `path` with `bytes` so that a reader sees either the old or the new content, never a
// mix: a temporary file beside the target (created with O_EXCL, given exactly `mode`) is written,
// fsynced and renamed over the target, then the directory is fsynced. On failure the temporary is
// removed and the target is untouched.
Result<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                          mode_t mode = 0600);

// The same with the temporary's file name chosen by the caller, for files whose temporary name
// is part of their format; a name that is taken only means the next one is asked for.
Result<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                          const std::function<std::string()>& temporary_file_name);

// ".tmp" and six random letters or digits: a temporary's name in the form other programs'
// temporaries of this kind take (a name that is taken only means the next one is asked for).
std::string random_temporary_name();

// The most read_file and read_to_end take in when their caller names no bound of its own.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{64} * 1024 * 1024;

// Whole content of the regular file at `path`, at most `max_bytes` of it. What another hand may
// have put in the file's place is refused at once instead of being read: a symbolic link as the
// last component (ELOOP), a directory (EISDIR), anything else that is not a regular file such as
// a FIFO or a device (EINVAL; a FIFO never blocks the caller), and a file larger than
// `max_bytes` (EFBIG).
Result<std::string, FileError> read_file(const std::filesystem::path& path, std::size_t max_bytes = kDefaultReadLimit);

// Reads from the descriptor's current position to end of file; more than `max_bytes` is refused
// (EFBIG).
Result<std::string, FileError> read_to_end(int fd, const std::filesystem::path& path_for_errors = {},
                                           std::size_t max_bytes = kDefaultReadLimit);

// The write(2) that write_all calls; tests hand in one that misbehaves.
using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t size);

// Writes all of `bytes`, retrying on short writes and EINTR. A write that accepts no bytes of a
// non-empty rest is a failure (EIO), not a reason to try again: it would only come back with zero.
Result<void, FileError> write_all(int fd, std::string_view bytes, const std::filesystem::path& path_for_errors = {},
                                  WriteCall write = ::write);

// Creates `path` and any missing parents; the final directory gets exactly `mode` (also when it
// already existed). A non-directory at `path` is an error (ENOTDIR).
Result<void, FileError> ensure_directory(const std::filesystem::path& path, mode_t mode = 0700);

}  // namespace talvaro::core
