/*
 * Checks how the Node executable, a tool's directory, the PATH for project commands and git's
 * answers are turned into paths. RuntimePaths, command_directory and project_command_path are
 * tested directly on temporary directories and literal values. git_path is run mostly against a
 * shell script that stands in for git and leaves what it received in a file beside itself, and
 * once against the host's git. Its result has three outcomes: an error, a success without a path,
 * and a path.
 */
#include "agent_runtimes/agent_runtime_configuration.hpp"
#include "agent_runtimes/detail/agent_tool_path.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::agent_tool_path_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using namespace agent_tool_path;

TEST(RuntimePaths, ResolveTheNodeExecutable)
{
    TempDir dir;
    const RuntimePaths managed{dir.path(), std::nullopt};
    EXPECT_EQ(managed.managed_node_directory(), dir.path() / "agents/node");
    EXPECT_EQ(managed.resolve_node_executable(), std::nullopt);
    fs::create_directories(dir.path() / "agents/node/bin/node");  // a directory is not an executable
    EXPECT_EQ(managed.resolve_node_executable(), std::nullopt);
    fs::remove(dir.path() / "agents/node/bin/node");
    write_file(dir.path() / "agents/node/bin/node", "");
    EXPECT_EQ(managed.resolve_node_executable(), dir.path() / "agents/node/bin/node");

    // An override is returned as given, without a check that it exists, unlike the managed path
    // above.
    const RuntimePaths overridden{dir.path(), dir.path() / "no/such/node"};
    EXPECT_EQ(overridden.resolve_node_executable(), dir.path() / "no/such/node");
}

TEST(CommandDirectory, IsTheCanonicalParent)
{
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "tools/bin");
    fs::create_directory_symlink(base / "tools", base / "tools-link");
    // Only the parent has to exist: there is no git file here, and the link in the path is
    // resolved to tools/bin.
    EXPECT_EQ(command_directory(base / "tools-link/bin/git").value(), base / "tools/bin");
    // std::filesystem names "/" as its own parent, yet the root is expected to be refused as a
    // command.
    auto none = command_directory("/");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Tool command has no directory");
    auto missing = command_directory(base / "missing/git");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, std::errc::no_such_file_or_directory);
}

TEST(ProjectCommandPath, KeepsFirstOccurrencesAndEndsWithTheSystemDirectories)
{
    struct Case {
        std::optional<fs::path> first;
        std::vector<fs::path> list;
        std::optional<fs::path> last;
        std::string expected;
    };
    // Entries are joined as first, list, last and then the four system directories, and a repeated
    // one keeps its earliest place. In the third case "/a/" counts as a repeat of "/a"; in the
    // last, "/sbin" leads and so is missing from the tail.
    const Case cases[] = {
        {"/opt/git/bin",
         {"/usr/local/bin", "/usr/bin"},
         std::nullopt,
         "/opt/git/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        {std::nullopt, {}, std::nullopt, "/usr/bin:/bin:/usr/sbin:/sbin"},
        {std::nullopt, {"/a", "/a/"}, "/node/bin", "/a:/node/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        {"/sbin", {}, "/opt/git/bin", "/sbin:/opt/git/bin:/usr/bin:/bin:/usr/sbin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(project_command_path(c.first, c.list, c.last).value(), c.expected);
    }
    // PATH has no way to escape a colon, so such a directory would be read as two entries.
    auto separator = project_command_path(std::nullopt, {"/a:b"}, std::nullopt);
    ASSERT_FALSE(separator);
    EXPECT_EQ(separator.error().message, "path segment contains separator `:`");
    auto not_utf8 = project_command_path("/bad\xff", {}, std::nullopt);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "Tool PATH is not UTF-8");
}

// A stand-in git that records its arguments and environment, prints what it is told and exits
// with the status it is told.
class GitPath : public ::testing::Test {
protected:
    // base_ is canonical so that the $PWD recorded by the script compares equal to repo_. The
    // initialisers rely on dir_, base_ and repo_ being declared in this order.
    GitPath() : base_(fs::canonical(dir_.path())), repo_(base_ / "repo")
    {
        fs::create_directories(repo_);
        // The script finds its files through its own location, so it needs no extra variables. It
        // uses the content of "print" as a printf format, which turns a written \n into a line
        // break.
        write_file(base_ / "git",
                   "#!/bin/sh\n"
                   "printf '%s|%s|%s|%s' \"$*\" \"$GIT_CONFIG_GLOBAL\" \"$GIT_CONFIG_NOSYSTEM\" \"$PWD\" > "
                   "\"$(dirname \"$0\")/seen\"\n"
                   "printf \"$(cat \"$(dirname \"$0\")/print\")\"\n"
                   "exit \"$(cat \"$(dirname \"$0\")/status\")\"\n");
        fs::permissions(base_ / "git", fs::perms::owner_all);
    }
    // Both files are read on each run of the script, so a test can call this again between two
    // calls of git_path.
    void answer(const std::string& printed, int status)
    {
        write_file(base_ / "print", printed);
        write_file(base_ / "status", std::to_string(status));
    }

    TempDir dir_;
    fs::path base_;
    fs::path repo_;
};

TEST_F(GitPath, GivesThePrintedPathJoinedOntoTheDirectory)
{
    answer("  .git\\n", 0);
    auto path = git_path(base_ / "git", base_ / "gitconfig", repo_, {"rev-parse", "--git-common-dir"});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, repo_ / ".git");
    EXPECT_EQ(read_file(base_ / "seen"),
              "rev-parse --git-common-dir|" + (base_ / "gitconfig").string() + "|1|" + repo_.string());

    // An absolute answer replaces the directory instead of being joined onto it.
    answer("/elsewhere/.git\\n", 0);
    EXPECT_EQ(git_path(base_ / "git", base_ / "gitconfig", repo_, {}).value(), fs::path("/elsewhere/.git"));
}

TEST_F(GitPath, GitsOwnVariablesOfTheApplicationDoNotReachIt)
{
    write_file(base_ / "git", "#!/bin/sh\nenv > \"$(dirname \"$0\")/seen\"\n");
    // The environment is process-wide: it is changed only in a child.
    const auto child = test_support::run_in_child([&] {
        ::setenv("GIT_DIR", "/elsewhere/.git", 1);
        ::setenv("GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='touch /tmp/x'", 1);
        ::setenv("GIT_CONFIG_COUNT", "1", 1);
        ::setenv("KEPT_FOR_GIT", "yes", 1);
        // The exit status only tells whether git_path returned without an error; what git received
        // is read from the file afterwards.
        return git_path(base_ / "git", base_ / "gitconfig", repo_, {}).has_value() ? 0 : 1;
    });
    ASSERT_TRUE(child.exited_with(0)) << child.standard_error;
    const std::string seen = read_file(base_ / "seen");
    // The kept variable shows that the environment is passed on and not emptied, so the absences
    // checked below come from removing those names.
    EXPECT_NE(seen.find("KEPT_FOR_GIT=yes\n"), std::string::npos);
    EXPECT_NE(seen.find("GIT_CONFIG_GLOBAL=" + (base_ / "gitconfig").string() + "\n"), std::string::npos);
    EXPECT_NE(seen.find("GIT_CONFIG_NOSYSTEM=1\n"), std::string::npos);
    EXPECT_EQ(seen.find("GIT_DIR="), std::string::npos);
    EXPECT_EQ(seen.find("GIT_CONFIG_PARAMETERS="), std::string::npos);
    EXPECT_EQ(seen.find("GIT_CONFIG_COUNT="), std::string::npos);
}

// A git that ran but failed is a success holding nullopt, and its printed text is not taken for a
// path. Only a git that cannot be started gives an error.
TEST_F(GitPath, AnUnsuccessfulGitGivesNothingAndAMissingOneAnError)
{
    answer("fatal: not a git repository", 128);
    auto path = git_path(base_ / "git", base_ / "gitconfig", repo_, {"rev-parse"});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::nullopt);
    EXPECT_FALSE(git_path(base_ / "no-git", base_ / "gitconfig", repo_, {}));
}

TEST_F(GitPath, TheHostsGitReportsTheCommonGitDirectory)
{
    if (!fs::exists("/usr/bin/git"))
        GTEST_SKIP() << "no git on this machine";
    write_file(base_ / "gitconfig", "");
    // A quiet init prints nothing, yet a zero exit still has to give a path, which tells it apart
    // from the nullopt of a failure.
    ASSERT_TRUE(git_path("/usr/bin/git", base_ / "gitconfig", repo_, {"init", "-q"}).value());
    EXPECT_EQ(git_path("/usr/bin/git", base_ / "gitconfig", repo_, {"rev-parse", "--git-common-dir"}).value(),
              repo_ / ".git");
    // No repository is created here, so git's rev-parse fails and the result is nullopt.
    fs::create_directories(base_ / "plain");
    EXPECT_EQ(git_path("/usr/bin/git", base_ / "gitconfig", base_ / "plain", {"rev-parse", "--git-common-dir"}).value(),
              std::nullopt);
}

}  // namespace
}  // namespace talvaro::agent_runtimes::agent_tool_path_test
