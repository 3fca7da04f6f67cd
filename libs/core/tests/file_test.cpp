/*
 * Exercises the file helpers against a real temporary directory: atomic replacement, opening
 * without following links, bounded reads, directory creation and descriptor ownership. Most tests
 * use a fixture that supplies the directory and two probes, one for a path's exact mode and one
 * for the names left in the directory. Failures are checked by errno value, and in many places by
 * the operation or path that the error carries. Cases that could hang or never end are given a way
 * to stop: a child process with a time bound, or a fake writer that fails after 100 calls.
 */
#include "core/file.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace talvaro::core {
namespace {

namespace fs = std::filesystem;

class FileHelpers : public testing::Test {
protected:
    // Uses lstat, so for a symlink it reports the link and not its target. The mask drops the file
    // type bits and keeps the permissions with setuid, setgid and sticky: a regular file with
    // st_mode 0100644 gives 0644.
    static mode_t mode_of(const fs::path& path)
    {
        // Zeroed so that a failed lstat, which does not end the test, gives mode 0 and not an
        // indeterminate value.
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    // Lists whatever the directory holds, so a temporary file left by a write shows up as an extra
    // name.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TempDir temp_{"talvaro-file-test"};
    // Initialized from temp_, so it must stay declared after it.
    const fs::path dir_ = temp_.path();
};

TEST_F(FileHelpers, AtomicWriteCreatesAndReplacesWithExactMode)
{
    const auto target = dir_ / "settings.json";
    // With umask 077 a plain open with mode 0644 would create the file as 0600, so the later check
    // for 0644 shows that the mode is set regardless of the umask. The umask belongs to the whole
    // process, and is put back before the first ASSERT can leave the test.
    const mode_t old_umask = ::umask(077);
    auto first = write_file_atomic(target, "first", 0644);
    ::umask(old_umask);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(read_file(target).value(), "first");
    EXPECT_EQ(mode_of(target), 0644u);

    ASSERT_TRUE(write_file_atomic(target, std::string(200000, 'x'), 0600).has_value());
    EXPECT_EQ(read_file(target).value(), std::string(200000, 'x'));
    EXPECT_EQ(mode_of(target), 0600u);
    // Nothing but the target remains after two writes.
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(FileHelpers, AtomicWriteReplacesASymlinkItselfNotItsTarget)
{
    const auto elsewhere = dir_ / "elsewhere";
    ASSERT_TRUE(write_file_atomic(elsewhere, "keep", 0600).has_value());
    const auto link = dir_ / "link";
    fs::create_symlink(elsewhere, link);
    ASSERT_TRUE(write_file_atomic(link, "new", 0600).has_value());
    // The new content takes over the name "link" as a regular file; writing through the link would
    // have changed "elsewhere".
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_file(link).value(), "new");
    EXPECT_EQ(read_file(elsewhere).value(), "keep");
}

TEST_F(FileHelpers, FailedAtomicWriteLeavesNoTemporaryAndKeepsTarget)
{
    const auto occupied = dir_ / "occupied";
    fs::create_directory(occupied);
    fs::create_directory(occupied / "child");  // rename(2) cannot replace a non-empty directory
    auto result = write_file_atomic(occupied, "data", 0600);
    ASSERT_FALSE(result.has_value());
    // The failure comes at the last step, when the new content already has a temporary file; the
    // listing below shows that it was removed.
    EXPECT_EQ(result.error().operation, "rename");
    EXPECT_EQ(entries(), std::vector<std::string>{"occupied"});

    // Missing parents are reported and not created; ensure_directory is the helper that makes
    // them.
    auto missing_dir = write_file_atomic(dir_ / "no" / "such" / "file", "data", 0600);
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().error_number, ENOENT);

    if (::geteuid() != 0) {  // root ignores directory permissions
        const auto locked = dir_ / "locked";
        fs::create_directory(locked);
        // The file itself stays writable, so only a writer that needs a new entry in the directory
        // fails once the directory is 0500. An in-place write would succeed and lose "old".
        ASSERT_TRUE(write_file_atomic(locked / "f", "old", 0600).has_value());
        ::chmod(locked.c_str(), 0500);
        EXPECT_FALSE(write_file_atomic(locked / "f", "new", 0600).has_value());
        ::chmod(locked.c_str(), 0700);
        EXPECT_EQ(read_file(locked / "f").value(), "old");
    }
}

TEST_F(FileHelpers, OpenNoFollowRefusesSymlinksAndSetsCloseOnExec)
{
    const auto real = dir_ / "real";
    ASSERT_TRUE(write_file_atomic(real, "content", 0600).has_value());
    const auto link = dir_ / "link";
    fs::create_symlink(real, link);

    auto refused = open_no_follow(link, O_RDONLY);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().error_number, ELOOP);
    // The error names the link as it was passed in, not what it points to.
    EXPECT_EQ(refused.error().path, link);

    auto opened = open_no_follow(real, O_RDONLY);
    ASSERT_TRUE(opened.has_value());
    // The caller passed only O_RDONLY, so the close-on-exec flag was added by open_no_follow.
    EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(read_to_end(opened->get()).value(), "content");

    auto created = open_no_follow(dir_ / "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(write_all(created->get(), "abc").has_value());
    EXPECT_EQ(read_file(dir_ / "new").value(), "abc");
}

// A descriptor that stops accepting bytes: each call takes at most `g_accepted_per_call` bytes
// until `g_calls_before_stall` calls have been made, then accepts none. After 100 calls it fails
// for good, so that a writer that keeps retrying a stalled descriptor ends instead of hanging.
std::atomic<int> g_calls{0};
// Globals, because the writer handed to write_all has the plain signature of write(2) and no room
// for state. The test resets all four before each case.
int g_calls_before_stall = 0;
std::size_t g_accepted_per_call = 0;
std::string g_written;

ssize_t stalling_write(int, const void* bytes, std::size_t size)
{
    // ENOSPC differs from the EIO the test expects, so a writer that retries forever ends here and
    // fails the checks on both error and call count.
    if (++g_calls > 100) {
        errno = ENOSPC;
        return -1;
    }
    // With one call before the stall and two bytes per call, call 1 takes "ab" and call 2 returns
    // 0, which gives two calls and "ab" written.
    if (g_calls > g_calls_before_stall)
        return 0;
    const std::size_t taken = std::min(size, g_accepted_per_call);
    g_written.append(static_cast<const char*>(bytes), taken);
    return static_cast<ssize_t>(taken);
}

TEST_F(FileHelpers, WriteAllFailsOnAWriteThatAcceptsNoBytes)
{
    struct Case {
        const char* name;
        int calls_before_stall;
        std::size_t accepted_per_call;
        int expected_calls;
        std::string_view expected_written;
    };
    constexpr Case kCases[] = {
        {"nothing accepted", 0, 0, 1, ""},
        {"stalls after a partial write", 1, 2, 2, "ab"},
        {"stalls after two partial writes", 2, 2, 3, "abcd"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        g_calls = 0;
        g_calls_before_stall = c.calls_before_stall;
        g_accepted_per_call = c.accepted_per_call;
        g_written.clear();
        // The descriptor is never used, since stalling_write ignores it; -1 makes sure no real
        // file is touched.
        auto written = write_all(-1, "abcdef", dir_ / "f", stalling_write);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().operation, "write");
        // A write that returns 0 sets no errno, so write_all has to supply the error number
        // itself.
        EXPECT_EQ(written.error().error_number, EIO);
        EXPECT_EQ(written.error().path, dir_ / "f");
        EXPECT_EQ(g_calls, c.expected_calls);
        EXPECT_EQ(g_written, c.expected_written);
    }
}

TEST_F(FileHelpers, ErrorsNameOperationAndPath)
{
    const auto missing = dir_ / "missing.txt";
    auto result = read_file(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error_number, ENOENT);
    EXPECT_EQ(result.error().display(), "open " + missing.string() + ": No such file or directory (os error 2)");
}

TEST_F(FileHelpers, EnsureDirectoryCreatesParentsAndSetsFinalMode)
{
    const auto nested = dir_ / "a" / "b" / "c";
    ASSERT_TRUE(ensure_directory(nested, 0700).has_value());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(mode_of(nested), 0700u);

    ::chmod(nested.c_str(), 0755);
    // Appending an empty path adds a trailing slash. The mode must still reach the directory,
    // which already exists and was just loosened to 0755.
    ASSERT_TRUE(ensure_directory(nested / "", 0700).has_value());
    EXPECT_EQ(mode_of(nested), 0700u);

    ASSERT_TRUE(write_file_atomic(dir_ / "plain", "x", 0600).has_value());
    // An existing non-directory is an error both as the final component and, below, as a parent.
    auto not_dir = ensure_directory(dir_ / "plain", 0700);
    ASSERT_FALSE(not_dir.has_value());
    EXPECT_EQ(not_dir.error().error_number, ENOTDIR);
    auto under_file = ensure_directory(dir_ / "plain" / "sub", 0700);
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().error_number, ENOTDIR);
}

TEST_F(FileHelpers, ReadFileRefusesWhatIsNotARegularFileWithoutBlocking)
{
    ASSERT_TRUE(write_file_atomic(dir_ / "real", "content", 0600).has_value());
    fs::create_symlink(dir_ / "real", dir_ / "link");
    fs::create_symlink("/dev/zero", dir_ / "zero-link");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "directory");

    struct Case {
        const char* name;
        fs::path path;
        int error_number;
    };
    const Case kCases[] = {
        {"link to a regular file", dir_ / "link", ELOOP}, {"link to /dev/zero", dir_ / "zero-link", ELOOP},
        {"FIFO without a writer", dir_ / "fifo", EINVAL}, {"device", "/dev/zero", EINVAL},
        {"directory", dir_ / "directory", EISDIR},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Runs in a child with a bound because a wrong read_file would block on the FIFO or read
        // /dev/zero without end. Exit status 0 means the expected error and path, 1 that the read
        // succeeded, 2 that it failed in another way; the message goes to stderr for the report.
        const auto child = test_support::run_bounded_in_child([&c] {
            auto result = read_file(c.path);
            if (result.has_value())
                return 1;
            std::fprintf(stderr, "%s", result.error().display().c_str());
            return result.error().error_number == c.error_number && result.error().path == c.path ? 0 : 2;
        });
        EXPECT_TRUE(child.exited_with(0)) << "status " << child.status << ": " << child.standard_error;
    }
    EXPECT_EQ(read_file(dir_ / "real").value(), "content");
}

TEST_F(FileHelpers, ReadFileAndReadToEndKeepToTheirBound)
{
    ASSERT_TRUE(write_file_atomic(dir_ / "ten", "0123456789", 0600).has_value());
    // The bound is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
    EXPECT_EQ(read_file(dir_ / "ten", 10).value(), "0123456789");
    auto over = read_file(dir_ / "ten", 9);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().error_number, EFBIG);
    // Zero is a real limit, not a way to ask for none.
    EXPECT_EQ(read_file(dir_ / "ten", 0).error().error_number, EFBIG);

    // Sparse: refused by its size alone, nothing is read.
    ASSERT_TRUE(write_file_atomic(dir_ / "large", "", 0600).has_value());
    fs::resize_file(dir_ / "large", kDefaultReadLimit + 1);
    EXPECT_EQ(read_file(dir_ / "large").error().error_number, EFBIG);
    fs::resize_file(dir_ / "large", 1000);
    // The refusal depended on the size alone: cut to 1000 bytes, the same file reads as zeros.
    EXPECT_EQ(read_file(dir_ / "large").value(), std::string(1000, '\0'));

    // A pipe has no size to ask: the bytes are counted as they come.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    {
        // Closes the write end at the end of the block, so the reader meets end of file after the
        // buffered bytes. Left open, a read past them would wait forever.
        UniqueFd write_end(fds[1]);
        ASSERT_TRUE(write_all(write_end.get(), "abcdef").has_value());
    }
    // Six bytes against a limit of 5.
    auto piped = read_to_end(read_end.get(), "pipe", 5);
    ASSERT_FALSE(piped.has_value());
    EXPECT_EQ(piped.error().error_number, EFBIG);
    EXPECT_EQ(piped.error().display(), "read pipe: File too large (os error 27)");

    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd exact_read(fds[0]);
    {
        UniqueFd write_end(fds[1]);
        ASSERT_TRUE(write_all(write_end.get(), "abcde").has_value());
    }
    // Exactly five bytes with a limit of 5: the reader must find the end of the pipe, not merely
    // reach its limit, before it can succeed.
    EXPECT_EQ(read_to_end(exact_read.get(), {}, 5).value(), "abcde");
}

TEST(UniqueFdOwnership, ClosesOnceAndMovesOwnership)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The raw number is kept so the kernel can be asked whether the descriptor is open, whichever
    // object owns it.
    int read_end = fds[0];
    {
        UniqueFd first(read_end);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), read_end);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), read_end);
        EXPECT_EQ(::fcntl(read_end, F_GETFD) >= 0, true);
    }
    // Checked right after the block, because a closed number may be given out again by the next
    // open.
    EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    UniqueFd write_end(fds[1]);
    const int raw = write_end.release();
    EXPECT_FALSE(write_end.valid());
    // close succeeds only if release left the descriptor open; from then on the caller owns it.
    EXPECT_EQ(::close(raw), 0);
}

}  // namespace
}  // namespace talvaro::core
