/*
 * Builds small tar.gz archives in memory, unpacks them into fresh temporary directories and checks
 * which paths end up on disk. One test goes through a package file and looks at the top directory,
 * the other hands over the bytes directly and looks at symlinks. Each case gets its own TempDir,
 * so nothing left behind by one case can satisfy the next.
 */
#include "core/archive_unpacker.hpp"
#include "support/archives.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace talvaro::core {
namespace {

namespace fs = std::filesystem;
using test_support::directory_entry;
using test_support::file_entry;
using test_support::make_tar_gz;
using test_support::symlink_entry;

TEST(ArchiveUnpacker, KeepsOrDropsTheTopDirectory)
{
    const auto archive = make_tar_gz({directory_entry("Talvaro.app"),
                                      file_entry("Talvaro.app/Contents/Info.plist", "p"), file_entry("README", "r")});
    struct Case {
        TopDirectory top;
        std::string present;
        std::string absent;
    };
    const Case cases[] = {{TopDirectory::Keep, "Talvaro.app/Contents/Info.plist", "Contents"},
                          {TopDirectory::Drop, "Contents/Info.plist", "Talvaro.app"}};
    for (const auto& c : cases) {
        test_support::TempDir dir;
        test_support::write_file(dir.path() / "package", archive);
        fs::create_directory(dir.path() / "out");
        ASSERT_TRUE(unpack_archive_file(dir.path() / "package", dir.path() / "out", ArchiveFormat::TarGz, c.top));
        EXPECT_EQ(test_support::read_file(dir.path() / "out" / c.present), "p");
        EXPECT_FALSE(fs::exists(dir.path() / "out" / c.absent));
    }
}

TEST(ArchiveUnpacker, KeepsOnlyLinksThatCannotClimbOut)
{
    struct Case {
        std::string link;
        std::string target;
        bool kept;
    };
    // A link at top/d/l starts two levels below the output directory: "../.." lands exactly on it
    // and is kept, while "../../.." would land one level above and is dropped.
    const Case cases[] = {
        {"top/d/l", "a/b", true},
        {"top/d/l", "../x", true},
        {"top/d/l", "./x", true},
        {"top/d/l", "../..", true},
        {"top/d/l", "../../..", false},
        {"top/d/l", "/etc", false},
        // Through a link to "." the lexical depth says nothing about where ".." lands.
        {"top/d/l", "x/..", false},
        {"top/l", "here/here/../..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        test_support::TempDir dir;
        // A refused link is left out without failing the unpack, so success is required in the
        // refused cases too.
        ASSERT_TRUE(unpack_archive(
            make_tar_gz({symlink_entry("top/here", "."), directory_entry("top/d"), symlink_entry(c.link, c.target)}),
            dir.path(), ArchiveFormat::TarGz, TopDirectory::Keep));
        const auto link = dir.path() / c.link;
        // symlink_status does not follow the link, so a kept link counts even though its target
        // does not exist.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(link)), c.kept);
    }
}

}  // namespace
}  // namespace talvaro::core
