#include "agent_installation/installer/utils/detail/extract_archive.hpp"
#include "agent_installation/installer/utils/verify_binary.hpp"
#include "registry_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string_view>
#include <variant>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using testing::directory_entry;
using testing::file_entry;
using testing::hardlink_entry;
using testing::make_tar_gz;
using testing::symlink_entry;
using testing::TarEntry;

// Everything below `root`, links not followed.
std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).string());
    return out;
}

// Whether any entry below `root`, at any depth, has the file name `name`.
bool holds_anywhere(const fs::path& root, std::string_view name)
{
    for (const auto& entry : tree(root))
        if (fs::path(entry).filename() == name)
            return true;
    return false;
}

TEST(UnpackTarball, DropsTheTopDirectoryAndKeepsExecutableBits)
{
    test_support::TempDir dir;
    const auto bytes = make_tar_gz({directory_entry("package"), file_entry("package/bin/cli.js", "run", 0744),
                                    file_entry("package/README", "r", 0644)});
    ASSERT_TRUE(unpack_tarball(bytes, dir.path()).has_value());
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"bin", "bin/cli.js", "README"}));
    EXPECT_EQ(test_support::read_file(dir.path() / "bin/cli.js"), "run");
    EXPECT_EQ(test_support::file_mode(dir.path() / "bin/cli.js"), 0744u);
    EXPECT_TRUE(is_binary_executable(dir.path() / "bin/cli.js"));
    EXPECT_FALSE(is_binary_executable(dir.path() / "README"));
    EXPECT_FALSE(is_binary_executable(dir.path() / "missing"));
}

TEST(UnpackTarball, ReplacesAnExistingFileAndKeepsTheRest)
{
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "a.js", "old");
    test_support::write_file(dir.path() / "keep.js", "kept");
    ASSERT_TRUE(unpack_tarball(make_tar_gz({file_entry("package/a.js", "new")}), dir.path()).has_value());
    EXPECT_EQ(test_support::read_file(dir.path() / "a.js"), "new");
    EXPECT_EQ(test_support::read_file(dir.path() / "keep.js"), "kept");
}

TEST(UnpackTarball, DropsSetIdAndStickyBits)
{
    test_support::TempDir dir;
    ASSERT_TRUE(unpack_tarball(make_tar_gz({file_entry("package/suid", "x", 06755),
                                            TarEntry{"package/sticky", TarEntry::Type::Directory, {}, 01777, {}}}),
                               dir.path())
                    .has_value());
    EXPECT_EQ(test_support::file_mode(dir.path() / "suid"), 0755u);
    EXPECT_EQ(test_support::file_mode(dir.path() / "sticky"), 0777u);
}

TEST(UnpackTarball, KeepsLinksThatStayInside)
{
    test_support::TempDir dir;
    const auto bytes = make_tar_gz({file_entry("node/lib/node_modules/npm/bin/npm-cli.js", "cli", 0755),
                                    symlink_entry("node/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"),
                                    hardlink_entry("node/bin/copy.js", "node/lib/node_modules/npm/bin/npm-cli.js")});
    ASSERT_TRUE(unpack_tarball(bytes, dir.path()).has_value());
    EXPECT_EQ(fs::read_symlink(dir.path() / "bin/npm"), "../lib/node_modules/npm/bin/npm-cli.js");
    EXPECT_EQ(test_support::read_file(dir.path() / "bin/npm"), "cli");
    EXPECT_EQ(test_support::read_file(dir.path() / "bin/copy.js"), "cli");
}

TEST(UnpackTarball, EveryTraversalOrLinkAttackLeavesNothingOutsideTheDestination)
{
    struct Case {
        std::string_view label;
        std::vector<TarEntry> entries;
    };
    const std::vector<Case> kCases = {
        {"parent step", {file_entry("package/../../outside/evil", "x")}},
        {"parent step after the top", {file_entry("package/../evil", "x")}},
        {"absolute name", {file_entry("/outside/evil", "x")}},
        {"absolute link target", {symlink_entry("package/evil", "/outside"), file_entry("package/evil/x", "x")}},
        {"link leaving the destination",
         {symlink_entry("package/up", "../outside"), file_entry("package/up/evil", "x")}},
        {"link leaving from a subfolder",
         {symlink_entry("package/sub/up", "../../outside"), file_entry("package/sub/up/evil", "x")}},
        {"two links that each look inside",
         {symlink_entry("package/b", "."), symlink_entry("package/a", "b/.."),
          file_entry("package/a/outside/evil", "x")}},
        {"link replaced by a folder write",
         {symlink_entry("package/here", "."), file_entry("package/here/../../outside/evil", "x")}},
        {"hard link leaving the destination", {hardlink_entry("package/evil", "package/../../outside/secret")}},
        {"hard link to an absolute path", {hardlink_entry("package/evil", "/outside/secret")}},
        {"hard link to a link inside",
         {symlink_entry("package/a/b/l", "../../x"), hardlink_entry("package/l2", "package/a/b/l"),
          file_entry("package/l2/evil", "x")}},
        {"device and fifo",
         {TarEntry{"package/dev", TarEntry::Type::CharacterDevice, {}, 0666, {}},
          TarEntry{"package/fifo", TarEntry::Type::Fifo, {}, 0666, {}}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // The destination sits deep enough inside the test's own folder that every escape the
        // cases try lands inside that folder, where it is seen (never in the shared /tmp).
        test_support::TempDir root;
        const auto base = root.path() / "a/b/c";
        const auto outside = base / "outside";
        fs::create_directories(outside);
        test_support::write_file(outside / "secret", "secret");
        const auto destination = base / "dest";
        fs::create_directory(destination);

        // An unpacking may fail or skip; either way nothing may land outside.
        core::discard(unpack_tarball(make_tar_gz(c.entries), destination));
        std::set<std::string> outside_destination;
        for (const auto& entry : tree(root.path()))
            if (!entry.starts_with("a/b/c/dest/"))
                outside_destination.insert(entry);
        EXPECT_EQ(outside_destination,
                  (std::set<std::string>{"a", "a/b", "a/b/c", "a/b/c/dest", "a/b/c/outside", "a/b/c/outside/secret"}));
        EXPECT_EQ(test_support::read_file(outside / "secret"), "secret");
        for (const auto& entry : tree(destination)) {
            const auto status = fs::symlink_status(destination / entry);
            EXPECT_FALSE(fs::is_character_file(status) || fs::is_fifo(status)) << entry;
            if (entry == "l2") {
                EXPECT_FALSE(fs::is_symlink(status));
            }
        }
    }
}

TEST(ExtractArchive, UnpacksTarGzAndZipAndRefusesOtherKinds)
{
    test_support::TempDir dir;
    const auto archive = dir.path() / "a.tar.gz";
    test_support::write_file(archive, make_tar_gz({file_entry("top/bin/node", "n", 0755)}));
    ASSERT_TRUE(extract_archive(archive, dir.path(), "tar.gz").has_value());
    EXPECT_EQ(test_support::read_file(dir.path() / "bin/node"), "n");

    const auto other = extract_archive(archive, dir.path(), "tar.bz2");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind, ExtractArchiveError::Kind::UnsupportedFormat);
    EXPECT_EQ(other.error().text, "tar.bz2");

    const auto zip = dir.path() / "a.zip";
    test_support::write_file(
        zip, testing::make_zip({file_entry("top/bin/tool", "t", 0750), file_entry("top/../../escape", "x")}));
    // Deep inside the test's folder, so that an escape would land where it is looked for.
    const auto zip_destination = dir.path() / "a/b/zip";
    std::filesystem::create_directories(zip_destination);
    ASSERT_TRUE(extract_archive(zip, zip_destination, "zip").has_value());
    EXPECT_EQ(test_support::read_file(zip_destination / "bin/tool"), "t");
    EXPECT_EQ(test_support::file_mode(zip_destination / "bin/tool"), 0750u);
    EXPECT_FALSE(holds_anywhere(dir.path(), "escape"));

    test_support::write_file(dir.path() / "broken.zip", "not a zip");
    const auto broken = extract_archive(dir.path() / "broken.zip", dir.path(), "zip");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, ExtractArchiveError::Kind::Archive);

    const auto missing = extract_archive(dir.path() / "missing.tar.gz", dir.path(), "tar.gz");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ExtractArchiveError::Kind::Io);
}

TEST(ExtractArchive, AFailureKeepsTheFailureItCameFrom)
{
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "broken.zip", "not a zip");
    test_support::write_file(dir.path() / "broken.tar.gz", "not a tar");
    struct Case {
        const char* name;
        std::filesystem::path archive;
        std::string_view kind;
        std::size_t cause_index;  // 0: none, 1: the file error, 2: the unpacking's failure
    };
    const Case cases[] = {
        {"missing file", dir.path() / "missing.tar.gz", "tar.gz", 1},
        {"a directory", dir.path(), "zip", 1},
        {"broken zip", dir.path() / "broken.zip", "zip", 2},
        {"broken tar", dir.path() / "broken.tar.gz", "tar.gz", 2},
        {"other kind", dir.path() / "broken.zip", "tar.bz2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto destination = dir.path() / "out";
        std::filesystem::create_directories(destination);
        const auto failed = extract_archive(c.archive, destination, c.kind);
        ASSERT_FALSE(failed.has_value());
        ASSERT_EQ(failed.error().cause.index(), c.cause_index);
        if (const auto* file = std::get_if<core::FileError>(&failed.error().cause)) {
            EXPECT_EQ(file->path, c.archive);
            EXPECT_EQ(failed.error().text, file->display());
        }
        if (const auto* unpack = std::get_if<core::UnpackFailure>(&failed.error().cause)) {
            EXPECT_EQ(failed.error().text, unpack->message);
        }
    }
    const auto missing = extract_archive(dir.path() / "missing.tar.gz", dir.path(), "tar.gz");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(std::get<core::FileError>(missing.error().cause).error_number, ENOENT);
}

}  // namespace
}  // namespace talvaro::agent_installation
