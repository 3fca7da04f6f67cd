/*
 * Checks TempDir's whole life: a private, uniquely named directory, removal of a tree with its
 * permissions taken away, and an exception when the directory cannot be made.
 */
#include "support/environment_variable.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvaro::test_support {
namespace {

namespace fs = std::filesystem;

TEST(TestTempDir, IsAFreshPrivateDirectoryNamedForItsPrefix)
{
    TempDir dir("talvaro-support-test");
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(dir.path().filename().string().rfind("talvaro-support-test-", 0), 0u) << dir.path();
    EXPECT_EQ(file_mode(dir.path()), 0700u);
    TempDir other("talvaro-support-test");
    EXPECT_NE(dir.path(), other.path());
}

// Permissions are taken from b before a, since b cannot be reached once a has lost its search
// permission. The path is copied out because the check runs after dir is gone.
TEST(TestTempDir, DroppingItRemovesTheWholeTreeEvenWithoutPermissions)
{
    fs::path kept;
    {
        TempDir dir;
        kept = dir.path();
        fs::create_directories(dir.path() / "a" / "b");
        write_file(dir.path() / "a" / "b" / "file", "bytes");
        ::chmod((dir.path() / "a" / "b").c_str(), 0);
        ::chmod((dir.path() / "a").c_str(), 0);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TestTempDir, AFailedMkdtempThrowsTheOperatingSystemsReason)
{
    try {
        // The slash in the prefix points into a folder that does not exist, so mkdtemp fails with
        // ENOENT, which is error 2 on Linux.
        TempDir dir("no-such-folder/talvaro-support-test");
        FAIL() << "made " << dir.path();
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("no-such-folder/talvaro-support-test-XXXXXX"), std::string::npos) << text;
        EXPECT_NE(text.find("No such file or directory (os error 2)"), std::string::npos) << text;
    }
}

TEST(TestTempDir, WithoutATemporaryDirectoryItThrows)
{
    // The standard library takes the temporary directory from TMPDIR and reports an error when
    // that is not a directory.
    const ScopedEnvironmentVariable tmpdir("TMPDIR", "/nonexistent/talvaro-support-test");
    EXPECT_THROW(TempDir{}, std::runtime_error);
}

}  // namespace
}  // namespace talvaro::test_support
