/*
 * Checks the comparison of paths by components, and the resolving of a destination whose last
 * parts may not exist yet. Comparisons use a table of texts; resolving works on a real tree with a
 * directory, a file, a link that leads out of "inside" and a link to nothing. The expected results
 * are built from the tree's canonical root.
 */
#include "core/path.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace talvaro::core {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

struct CompareCase {
    std::string_view path;
    std::string_view other;
    bool same;
    bool starts;
};

// "/a/bc" shares the letters of "/a/b" but not its last component, so it neither equals nor starts
// with it. Doubled and trailing slashes do not count, while "." counts as a component.
constexpr CompareCase kCompareCases[] = {
    {"/a/b", "/a/b", true, true},     {"/a/b/", "/a/b", true, true},   {"/a//b", "/a/b", true, true},
    {"/a/bc", "/a/b", false, false},  {"/a/b/c", "/a/b", false, true}, {"/a/b", "/a/b/c", false, false},
    {"/a/./b", "/a/b", false, false}, {"/a/b", "/", false, true},      {"a/b", "/a/b", false, false},
};

TEST(PathComparison, ComparesComponentByComponent)
{
    for (const auto& c : kCompareCases) {
        SCOPED_TRACE(std::string(c.path) + " vs " + std::string(c.other));
        EXPECT_EQ(same_path(c.path, c.other), c.same);
        EXPECT_EQ(path_starts_with(c.path, c.other), c.starts);
    }
}

TEST(PathComparison, StripsALeadingRunOfComponents)
{
    EXPECT_EQ(strip_path_prefix("/a/b/c/d", "/a/b/").value(), fs::path("c/d"));
    // Equal paths leave an empty path, which is a success and not a failure to match.
    EXPECT_EQ(strip_path_prefix("/a/b", "/a/b").value(), fs::path());
    EXPECT_FALSE(strip_path_prefix("/a/bc", "/a/b"));
}

class ResolveDestination : public ::testing::Test {
protected:
    // The temporary directory may itself lie behind a link; without the canonical form the
    // expected paths would not match.
    ResolveDestination() : root_(fs::canonical(dir_.path()))
    {
        fs::create_directories(root_ / "inside/dir");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "inside/file") << "x";
        fs::create_directory_symlink(root_ / "outside", root_ / "inside/to-outside");
        fs::create_symlink(root_ / "inside/nothing-here", root_ / "inside/dangling");
    }

    // Must come before root_, which is built from it.
    TempDir dir_;
    fs::path root_;
};

TEST_F(ResolveDestination, AnswersWhereEachPathLeads)
{
    struct Case {
        std::string_view path;
        std::string_view expected;  // relative to the tree's canonical root
    };
    // Links are followed and missing names kept: "inside/to-outside/new" leads through the link,
    // and "new" is added to "outside".
    const Case cases[] = {
        {"inside/file", "inside/file"},         {"inside/dir/", "inside/dir"},
        {"inside/new-file", "inside/new-file"}, {"inside/dir/a/b/c", "inside/dir/a/b/c"},
        {"inside/to-outside", "outside"},       {"inside/to-outside/new", "outside/new"},
        {"inside/dir/../file", "inside/file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto resolved = resolve_destination(root_ / c.path);
        ASSERT_TRUE(resolved) << resolved.error().message();
        EXPECT_EQ(*resolved, root_ / c.expected);
    }
}

TEST_F(ResolveDestination, ADanglingLinkIsRefusedNotTakenForItsOwnPath)
{
    auto resolved = resolve_destination(root_ / "inside/dangling");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), std::errc::no_such_file_or_directory);
    // Nor does a missing name below it escape the check.
    EXPECT_FALSE(resolve_destination(root_ / "inside/dangling/child"));
}

TEST_F(ResolveDestination, ANonCanonicalRootResolvesToItsCanonicalForm)
{
    fs::create_directory_symlink(root_, root_ / "alias");
    EXPECT_EQ(resolve_destination(root_ / "alias/inside/dir/new").value(), root_ / "inside/dir/new");
}

TEST_F(ResolveDestination, PathsWithoutAFinalNameOrParentAreNotFound)
{
    // A ".." after a missing name, a lone relative name and an empty path are errors, though a
    // plain missing name below the root is not.
    for (const fs::path& path : {root_ / "missing/..", fs::path("lone-relative-name"), fs::path()}) {
        SCOPED_TRACE(path.string());
        auto resolved = resolve_destination(path);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(ResolveDestination, AFileInThePlaceOfADirectoryIsItsOwnFailure)
{
    auto resolved = resolve_destination(root_ / "inside/file/below");
    ASSERT_FALSE(resolved);
    // A regular file in the middle is not treated as a missing name, which would have been
    // accepted.
    EXPECT_EQ(resolved.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace talvaro::core
