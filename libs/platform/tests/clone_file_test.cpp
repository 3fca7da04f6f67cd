/*
 * Checks clone_file_into against a real temporary folder: the content arrives under the given
 * name, an existing entry is replaced rather than written through, and a failed rename leaves
 * nothing behind. The fixture opens the source file and the target folder once, and the tests pass
 * these descriptors on. names() lists the whole folder, so a leftover temporary shows up as an
 * extra name.
 */
#include "platform/clone_file/clone_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

namespace talvaro::platform {
namespace {

namespace fs = std::filesystem;

class CloneFile : public ::testing::Test {
protected:
    CloneFile()
    {
        fs::create_directories(target_dir());
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // it is opened for reading.
        std::ofstream(source()) << "the Host's notes";
        source_fd_.reset(::open(source().c_str(), O_RDONLY | O_CLOEXEC));
        dir_fd_.reset(::open(target_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    fs::path source() const { return dir_.path() / "notes.txt"; }
    fs::path target_dir() const { return dir_.path() / "attachments"; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(target_dir()))
            out.push_back(entry.path().filename());
        // Directory iteration has no fixed order; sorting makes the lists comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    test_support::TempDir dir_;
    core::UniqueFd source_fd_;
    core::UniqueFd dir_fd_;
};

TEST_F(CloneFile, CopiesTheContentUnderTheNameAndLeavesNoTemporary)
{
    auto written = clone_file_into(source_fd_.get(), dir_fd_.get(), "notes.txt", target_dir());
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(test_support::read_file(target_dir() / "notes.txt"), "the Host's notes");
    EXPECT_EQ(names(), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(CloneFile, ReplacesAFileOrALinkAtTheTargetWithoutWritingThroughIt)
{
    std::ofstream(dir_.path() / "outside.txt") << "keep me";
    fs::create_symlink(dir_.path() / "outside.txt", target_dir() / "linked.txt");
    // Longer than the new content (27 bytes against 16), so overwriting in place without
    // truncation would leave a visible tail.
    std::ofstream(target_dir() / "old.txt") << "an older, longer attachment";
    ASSERT_TRUE(clone_file_into(source_fd_.get(), dir_fd_.get(), "linked.txt", target_dir()).has_value());
    // Uses the same source descriptor a second time, so this also expects a full copy whatever the
    // first clone did to its read position.
    ASSERT_TRUE(clone_file_into(source_fd_.get(), dir_fd_.get(), "old.txt", target_dir()).has_value());
    EXPECT_FALSE(fs::is_symlink(target_dir() / "linked.txt"));
    EXPECT_EQ(test_support::read_file(target_dir() / "linked.txt"), "the Host's notes");
    EXPECT_EQ(test_support::read_file(target_dir() / "old.txt"), "the Host's notes");
    EXPECT_EQ(test_support::read_file(dir_.path() / "outside.txt"), "keep me");
}

TEST_F(CloneFile, AFailedRenameRemovesTheTemporary)
{
    // A file can't be renamed over a directory, so the clone gets as far as its last step and
    // fails there.
    fs::create_directories(target_dir() / "taken" / "inside");
    auto written = clone_file_into(source_fd_.get(), dir_fd_.get(), "taken", target_dir());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().operation, "rename");
    // Only the directory that was in the way remains.
    EXPECT_EQ(names(), (std::vector<std::string>{"taken"}));
}

}  // namespace
}  // namespace talvaro::platform
