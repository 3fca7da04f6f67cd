#include "agent_runtimes/host_tools/detail/login_shell_path.hpp"
#include "agent_runtimes/host_tools/detail/tool_grants.hpp"
#include "core/task_runner.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace talvaro::agent_runtimes::host_tool_grants_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Writes the script and then gives its owner read, write and execute rights; without the last a
// script could not be started as a shell.
void make_executable(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// HOME leads bash to the start-up files a test writes and not to those of the real user. PATH
// doubles as the expected answer wherever a fake shell leaves it unchanged.
std::map<std::string, std::string> environment_with(const fs::path& home)
{
    std::map<std::string, std::string> environment;
    environment["HOME"] = home.string();
    environment["PATH"] = "/usr/bin:/bin";
    return environment;
}

TEST(HostToolMarkers, TakeTheTextBetweenTheFirstTwoMarkers)
{
    struct Case {
        std::string bytes;
        std::optional<std::string> answer;
    };
    const std::string m = "__M__";
    // Later markers are ignored, so "a" wins over "b". Nothing between the markers counts as no
    // answer and not as an empty PATH, and the same holds for a missing second marker and for
    // bytes that are not UTF-8.
    const Case cases[] = {
        {"noise" + m + "/usr/bin:/bin" + m + "more", "/usr/bin:/bin"},
        {m + "a" + m + "b" + m, "a"},
        {m + m, std::nullopt},
        {m + "/usr/bin", std::nullopt},
        {"nothing", std::nullopt},
        {m + "\xff" + m, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(between_markers(c.bytes, m), c.answer) << c.bytes;
}

TEST(HostToolMarkers, AreUniqueWithTheProcessIdAndASequence)
{
    const auto first = unique_marker();
    const auto second = unique_marker();
    // The process id keeps apart markers of different processes, and the part that follows it
    // those of one process.
    const auto prefix = "__TALVARO_PATH_" + std::to_string(::getpid()) + "_";
    EXPECT_TRUE(first.starts_with(prefix)) << first;
    EXPECT_TRUE(first.ends_with("__"));
    EXPECT_NE(first, second);
}

TEST(SanitizedPathDirectories, KeepAbsoluteExistingDirectoriesOnceInOrder)
{
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    write_file(dir.path() / "file", "x");
    const auto a = (dir.path() / "a").string();
    const auto b = (dir.path() / "b").string();
    // In order: b is kept, the empty entry and "relative" are dropped, a is kept, missing does not
    // exist, b is a repeat, file is not a directory, and a is a repeat. That leaves b, a: the
    // order of the text and not of the alphabet, which matters because PATH is searched from the
    // front.
    const std::string text = b + "::relative:" + a + ":" + (dir.path() / "missing").string() + ":" + b + ":" +
        (dir.path() / "file").string() + ":" + a;
    EXPECT_EQ(sanitized_path_directories(text), (std::vector<fs::path>{b, a}));
    EXPECT_TRUE(sanitized_path_directories("").empty());
}

TEST(SanitizedPathDirectories, TakeADirectoryNamedWithAndWithoutItsTrailingSlashOnce)
{
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    const auto a = (dir.path() / "a").string();
    struct Case {
        std::string text;
        std::vector<fs::path> kept;
    };
    // The first spelling met is the one kept, slash included. fs::path treats "a" and "a/" as
    // unequal, so the expected values do tell the two apart, and a plain comparison would not find
    // the repeat.
    const Case cases[] = {
        {a + ":" + a + "/", {a}},
        {a + "/:" + a, {a + "/"}},
        {a + "//:" + a + ":" + a + "/", {a + "//"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitized_path_directories(c.text), c.kept) << c.text;
}

// A fake home with an installation prefix, a linked command into a versioned package folder,
// tool caches (one with a credential-named file) and the home itself on PATH.
TEST(HostToolGrants, FollowTheRulesForAFakeHome)
{
    TempDir dir;
    // Resolved first, because the command link is followed to its real place and the expected
    // paths must be spelled the same way when the temporary directory is itself reached through a
    // link.
    const auto root = fs::canonical(dir.path());
    const auto home = root / "home";
    const auto data = home / ".local/share/com.talvaro";
    const auto prefix = root / "opt/brew";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib");
    // Present but expected in no grant: of the prefix, bin, lib and the linked package's Cellar
    // are granted, not the whole of it.
    fs::create_directories(prefix / "var/cache");
    fs::create_directories(prefix / "Cellar/tool/1.0/bin");
    make_executable(prefix / "Cellar/tool/1.0/bin/tool", "#!/bin/sh\n");
    // The command on PATH is a link, so reading bin alone would not be enough to run it; this is
    // what brings Cellar into the grants.
    fs::create_symlink(prefix / "Cellar/tool/1.0/bin/tool", prefix / "bin/tool");
    fs::create_directories(home / ".cargo/bin");
    fs::create_directories(home / ".cargo/registry");
    // The credentials file keeps .cargo from being granted whole. Its bin and registry are listed
    // one by one, while .rustup has nothing to hide and is granted as one folder.
    write_file(home / ".cargo/credentials.toml", "token");
    fs::create_directories(home / ".rustup/toolchains");
    fs::create_directories(home / ".ssh");
    fs::create_directories(data);
    fs::create_directories(home / "tools/bin");

    const ProtectedPaths protected_paths(home, data);
    // The home is on PATH here but must not become a grant, since that would open .ssh and the
    // data directory with it.
    const std::vector<fs::path> directories = {prefix / "bin", home / ".cargo/bin", home, home / "tools/bin"};
    const auto grants = host_tool_grants(directories, home, protected_paths);
    const std::vector<fs::path> expected = {
        home / ".cargo/bin", home / ".cargo/registry", home / ".rustup", home / "tools/bin",
        prefix / "Cellar",  // the link's package folder and its prefix lie inside the brew prefix
        prefix / "bin",      prefix / "lib",
    };
    EXPECT_EQ(grants, expected);
}

TEST(HostToolGrants, SplitAPrefixAroundAProtectedPlaceInsideIt)
{
    TempDir dir;
    const auto root = fs::canonical(dir.path());
    const auto home = root / "home";
    const auto data = home / ".local/share/com.talvaro";
    fs::create_directories(home / ".nvm/versions");
    fs::create_directories(home / ".nvm/.ssh");  // not protected: only home/.ssh is
    // This file is what splits .nvm: it is left out, and the folder's other entries are granted
    // separately.
    write_file(home / ".nvm/my-secret", "x");
    fs::create_directories(data);
    const ProtectedPaths protected_paths(home, data);
    // No PATH directories are given, so the folder is found from the home alone.
    EXPECT_EQ(host_tool_grants({}, home, protected_paths),
              (std::vector<fs::path>{home / ".nvm/.ssh", home / ".nvm/versions"}));
}

// A protected place, or the data directory, deep inside a tool folder is cut out level by level:
// its ancestors up to the folder are split, their other entries granted whole.
TEST(HostToolGrants, CutOutAProtectedPlaceSeveralLevelsInsideAToolFolder)
{
    TempDir dir;
    const auto root = fs::canonical(dir.path());
    const auto home = root / "home";
    const auto prefix = root / "opt/tools";
    // Four levels below the prefix, so share, deep and er each have to be split.
    const auto data = prefix / "share/deep/er/com.talvaro";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/doc");
    fs::create_directories(prefix / "share/deep/other");
    fs::create_directories(prefix / "share/deep/er/kept");
    fs::create_directories(data);
    write_file(prefix / "share/deep/er/file", "x");
    fs::create_directories(home);
    const ProtectedPaths protected_paths(home, data);
    const auto grants = host_tool_grants({prefix / "bin"}, home, protected_paths);
    // Traced from the top: share gives doc whole and splits deep; deep gives other whole and
    // splits er; er gives file and kept and leaves out the data directory. A plain file next to
    // the protected place is granted by its own path.
    const std::vector<fs::path> expected = {
        prefix / "bin",       prefix / "share/deep/er/file", prefix / "share/deep/er/kept", prefix / "share/deep/other",
        prefix / "share/doc",
    };
    EXPECT_EQ(grants, expected);
}

TEST(LoginShellPath, TakesThePathBetweenTheMarkersDespiteNoisyStartUpFiles)
{
    TempDir dir;
    const auto home = dir.path();
    // The printf leaves its line open, so the first marker may begin in the middle of a line. The
    // answer therefore has to be found by the marker and not by lines.
    write_file(home / ".bash_profile",
               "echo profile noise\nprintf 'no newline'\nexport PATH=/opt/answer:/usr/bin:/bin\n");
    write_file(home / ".bashrc", "echo rc noise\n");
    write_file(home / ".bash_logout", "echo logout noise\n");
    core::TaskRunner runner;
    const auto answer = login_shell_path(runner, "/bin/bash", environment_with(home), std::chrono::seconds(10));
    EXPECT_EQ(answer.outcome, "login-shell");
    EXPECT_EQ(answer.path, "/opt/answer:/usr/bin:/bin");
}

TEST(LoginShellPath, SeesTheResolvingVariable)
{
    TempDir dir;
    // PATH changes only if the variable is 1, so the answer shows that the start-up files can see
    // it and behave differently during this run.
    write_file(dir.path() / ".bash_profile", "[ \"$TALVARO_RESOLVING_ENVIRONMENT\" = 1 ] && PATH=/resolving\n");
    core::TaskRunner runner;
    const auto answer = login_shell_path(runner, "/bin/bash", environment_with(dir.path()), std::chrono::seconds(10));
    EXPECT_EQ(answer.path, "/resolving");
}

TEST(LoginShellPath, TakesTheAnswerOfAShellThatKeepsRunning)
{
    TempDir dir;
    const auto shell = dir.path() / "shell";
    // The command to run arrives as the fourth argument, which the script evaluates itself. The
    // text printed before it looks like a marker but is not the one in use. exec then keeps the
    // same process and its output open for 30 seconds.
    make_executable(shell, "#!/bin/bash\nprintf 'x__M__'\neval \"$4\"\nexec sleep 30\n");
    core::TaskRunner runner;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = login_shell_path(runner, shell, environment_with(dir.path()), std::chrono::seconds(10));
    EXPECT_EQ(answer.outcome, "login-shell");
    EXPECT_EQ(answer.path, "/usr/bin:/bin");
    // Well below both the 30 seconds of the sleep and the 10 of the deadline: the answer is taken
    // once it is complete, without waiting for the shell to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Jobs the start-up files left in the shell's group are the Host's: the shell is reaped only.
TEST(LoginShellPath, ReapsAShellThatAnsweredWithoutKillingWhatItLeftRunning)
{
    TempDir dir;
    const auto shell = dir.path() / "shell";
    const auto shell_pid = dir.path() / "shell.pid";
    const auto job_pid = dir.path() / "job.pid";
    // Both process ids are written before the answer is printed, so the files are there when the
    // call returns. The job sends its output to /dev/null, and without job control it stays in the
    // shell's process group, where a kill of the group would hit it. The shell itself lives 0.3
    // seconds longer and then ends.
    make_executable(shell,
                    "#!/bin/bash\necho $$ > '" + shell_pid.string() + "'\nsleep 30 >/dev/null &\necho $! > '" +
                        job_pid.string() + "'\nprintf 'x__M__'\neval \"$4\"\nexec sleep 0.3\n");
    core::TaskRunner runner;
    const auto answer = login_shell_path(runner, shell, environment_with(dir.path()), std::chrono::seconds(10));
    ASSERT_EQ(answer.outcome, "login-shell");
    const auto shell_process = std::stoi(test_support::read_file(shell_pid));
    const auto job = std::stoi(test_support::read_file(job_pid));
    // Reaped: gone from the process table, not even a zombie.
    ASSERT_TRUE(test_support::eventually([&] { return !test_support::process_state(shell_process); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // shows only that no kill comes
    // The job still running after the shell has gone shows that the group was not killed once an
    // answer had come.
    EXPECT_TRUE(test_support::process_alive(job));
    ::kill(job, SIGKILL);
}

TEST(LoginShellPath, FallsBackAsForAFailedShellWhenStartUpFilesPrintWithoutEnd)
{
    TempDir dir;
    const auto shell = dir.path() / "shell";
    const auto shell_pid = dir.path() / "shell.pid";
    // exec replaces the script by yes under the same process id, so the number in the file is that
    // of the process that floods the output.
    make_executable(shell, "#!/bin/sh\necho $$ > '" + shell_pid.string() + "'\nexec yes 'start-up noise'\n");
    core::TaskRunner runner;
    const auto answer = login_shell_path(runner, shell, environment_with(dir.path()), std::chrono::seconds(60));
    // The result is a failed shell and not a timed-out one: the flood is given up on by itself,
    // without waiting for the 60 second deadline.
    EXPECT_EQ(answer.outcome, "shell-failed");
    EXPECT_FALSE(answer.path);
    const auto shell_process = std::stoi(test_support::read_file(shell_pid));
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(shell_process); }));
}

TEST(LoginShellPath, KillsTheWholeGroupOfAShellThatNeverAnswersAtTheDeadline)
{
    TempDir dir;
    const auto shell = dir.path() / "shell";
    const auto pid_file = dir.path() / "grandchild.pid";
    // The shell waits for its child and prints nothing. The child stays in the shell's process
    // group, because a script runs without job control, so killing the shell alone would leave it
    // running.
    make_executable(shell, "#!/bin/bash\nsleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
    core::TaskRunner runner;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = login_shell_path(runner, shell, environment_with(dir.path()), std::chrono::milliseconds(500));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.outcome, "shell-timed-out");
    EXPECT_FALSE(answer.path);
    // The lower bound shows that the shell was given its full time, the upper one that the call
    // did not wait for the 30 second sleep.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // The file was written before the wait, so the number can be read after the kill.
    const auto grandchild = std::stoi(test_support::read_file(pid_file));
    EXPECT_TRUE(
        test_support::eventually([&] { return !test_support::process_alive(grandchild); }, std::chrono::seconds(5)));
}

TEST(LoginShellPath, FailsForAShellThatEndsWithoutAnswering)
{
    TempDir dir;
    const auto shell = dir.path() / "shell";
    // The shell ends by itself with status 3. The end of its output settles the outcome, so the
    // call returns long before the 10 second deadline.
    make_executable(shell, "#!/bin/sh\necho no markers\nexit 3\n");
    core::TaskRunner runner;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(login_shell_path(runner, shell, environment_with(dir.path()), std::chrono::seconds(10)).outcome,
              "shell-failed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A program that cannot be started gives the same outcome as one that fails, so a caller has
    // one case to handle for both.
    EXPECT_EQ(login_shell_path(runner, dir.path() / "missing", environment_with(dir.path()), std::chrono::seconds(10))
                  .outcome,
              "shell-failed");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::host_tool_grants_test
