/*
 * Starts real child processes, mostly short shell scripts, and checks what they see, what the
 * handle tells about them and what is left once it goes. Most tests spawn through the fixture,
 * talk over the pipes, then wait for the exit. A child leads a process group of its own, so a kill
 * reaches its descendants too. Some checks ask the system directly through /proc and waitpid, and
 * the one that expects no child at all depends on earlier tests leaving none.
 */
#include "core/line_reader.hpp"
#include "core/process.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace talvaro::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: these waits must succeed; only a broken implementation reaches them.
using test_support::kMustHappen;

// After -c and the script, "sh" becomes $0, so the extra arguments start at $1; without it the
// first of them would be lost from $@.
SpawnOptions shell(std::string script, std::vector<std::string> extra = {})
{
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::move(script), "sh"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    return options;
}

// Owns the descriptor and closes it on return. The end comes only when every process holding the
// write end has closed it, so a background child that keeps it open holds this up. A read error
// also ends it, with the text so far.
std::string read_all(UniqueFd fd)
{
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), block, sizeof block);
        // A signal broke off the read before any data came; it is not the end.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return text;
        text.append(block, static_cast<std::size_t>(count));
    }
}

using test_support::process_state;

// Live (non-zombie) processes whose process group is `group`.
std::vector<pid_t> live_members_of_group(pid_t group)
{
    // A snapshot: processes may end while the directory is read, so an entry whose stat file
    // cannot be read is skipped.
    std::vector<pid_t> members;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return members;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Leaves out names that are not numbers, such as "self".
        if (*end != '\0' || pid <= 0)
            continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name stands in brackets and may itself hold spaces or brackets, so parsing
        // starts after the last one. From "12 (a) b) S 1 12" the rest is "S 1 12": state, parent
        // and group.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        long parent = 0, process_group = 0;
        fields >> state >> parent >> process_group;
        if (process_group == group && state != 'Z' && state != 'X')
            members.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return members;
}

bool eventually(const std::function<bool()>& condition)
{
    return test_support::eventually(condition, kMustHappen);
}

// A killed grandchild is reaped by whichever process inherits it, not by the test, so a zombie
// counts as gone.
bool gone_or_zombie(pid_t pid)
{
    auto state = process_state(pid);
    return !state || *state == 'Z' || *state == 'X';
}

class ChildProcesses : public testing::Test {
protected:
    // The temporary directory may lie behind a link; pwd in a child could then print another path
    // than the one expected.
    void SetUp() override { dir_ = fs::canonical(temp_.path()); }

    fs::path write_script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        const auto path = dir_ / name;
        // The unnamed stream closes at the end of this statement; the system may refuse to run a
        // file that is still open for writing.
        std::ofstream(path) << body;
        ::chmod(path.c_str(), mode);
        return path;
    }

    ChildProcess spawn_ok(const SpawnOptions& options)
    {
        auto child = ChildProcess::spawn(options);
        EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().display());
        // There is no handle to return, so the test ends by exception, which the test library
        // reports as a failure.
        if (!child)
            throw std::runtime_error("spawn failed");
        return std::move(*child);
    }

    test_support::TempDir temp_{"talvaro-process-test"};
    fs::path dir_;
};

TEST_F(ChildProcesses, PassesArgumentsAndReportsExitCode)
{
    // The shell's printf repeats its format for each argument, so the empty third one adds the
    // last bar. The output proves that arguments arrive unsplit and that empty ones are kept.
    auto child = spawn_ok(shell(R"(printf '%s|' "$@"; exit 3)", {"a", "b c", ""}));
    EXPECT_EQ(read_all(child.take_stdout()), "a|b c||");
    const auto status = child.wait();
    EXPECT_EQ(status.code, 3);
    EXPECT_FALSE(status.success());
    EXPECT_EQ(status.display(), "exit status: 3");
    // The status stays with the handle, so asking again after the wait gives the same answer.
    EXPECT_EQ(child.try_wait(), status);
}

TEST_F(ChildProcesses, ResolvesProgramThroughThePathOfTheGivenEnvironment)
{
    write_script("talvaro-probe-tool", "#!/bin/sh\necho found \"$1\"\n");
    write_script("talvaro-plain-script", "echo no interpreter line\n");  // run by /bin/sh, as execvp does
    SpawnOptions options;
    // The first directory does not exist, so the search has to go on to the second.
    options.environment = std::map<std::string, std::string>{{"PATH", "/nonexistent:" + dir_.string()}};

    options.program = "talvaro-probe-tool";
    options.args = {"x"};
    auto tool = spawn_ok(options);
    EXPECT_EQ(read_all(tool.take_stdout()), "found x\n");
    EXPECT_EQ(tool.wait().code, 0);

    options.program = "talvaro-plain-script";
    options.args = {};
    auto plain = spawn_ok(options);
    EXPECT_EQ(read_all(plain.take_stdout()), "no interpreter line\n");
    EXPECT_EQ(plain.wait().code, 0);

    // Our own PATH does not list the directory: the inherited environment cannot find it.
    options.environment.reset();
    auto missing = ChildProcess::spawn(options);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ProcessError::Kind::Exec);
}

TEST_F(ChildProcesses, ExecFailureIsAnErrorNamingTheProgram)
{
    struct Case {
        std::string program;
        int error_number;
    };
    write_script("not-executable", "#!/bin/sh\n", 0644);
    // The spawn itself must return the failure with the system's number, not leave it to an exit
    // status. A missing name gives ENOENT, while a file without execute permission and a directory
    // give EACCES.
    const Case cases[] = {
        {"talvaro-surely-missing-program", ENOENT},
        {"/nonexistent/dir/tool", ENOENT},
        {(dir_ / "not-executable").string(), EACCES},
        {dir_.string(), EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        SpawnOptions options;
        options.program = c.program;
        auto result = ChildProcess::spawn(options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ProcessError::Kind::Exec);
        EXPECT_EQ(result.error().error_number, c.error_number);
        EXPECT_NE(result.error().display().find(c.program), std::string::npos) << result.error().display();
    }
}

TEST_F(ChildProcesses, ErrorTextsNameTheProgramAndTheSystemsWording)
{
    struct Case {
        std::string_view name;
        std::function<Result<void, ProcessError>()> attempt;
        ProcessError::Kind kind;
        std::string text;
    };
    // Drops any child and keeps the outcome, so that each row has the same type.
    const auto spawn_error = [](SpawnOptions options) -> Result<void, ProcessError> {
        TRY(ChildProcess::spawn(options));
        return {};
    };
    SpawnOptions missing_directory = shell("exit 0");
    missing_directory.working_directory = dir_ / "missing";
    SpawnOptions missing_program;
    missing_program.program = "talvaro-surely-missing-program";
    const Case cases[] = {
        {"empty program", [&] { return spawn_error(SpawnOptions{}); }, ProcessError::Kind::Exec,
         "failed to run \"\": No such file or directory (os error 2)"},
        {"missing program", [&] { return spawn_error(missing_program); }, ProcessError::Kind::Exec,
         "failed to run \"talvaro-surely-missing-program\": No such file or directory (os error 2)"},
        {"missing directory", [&] { return spawn_error(missing_directory); }, ProcessError::Kind::Exec,
         "failed to run \"/bin/sh\": cannot change to directory \"" + (dir_ / "missing").string() +
             "\": No such file or directory (os error 2)"},
        {"exited child",
         [&]() -> Result<void, ProcessError> {
             auto child = spawn_ok(shell("exit 0"));
             // With the child gone before the write, no reader is left and the error is certain.
             child.wait();
             return child.write_stdin("x");
         },
         ProcessError::Kind::BrokenPipe, "\"/bin/sh\" no longer reads its standard input: Broken pipe (os error 32)"},
        {"closed input",
         [&]() -> Result<void, ProcessError> {
             auto child = spawn_ok(shell("exit 0"));
             // Here the handle's own end is closed, which is a kind of its own and carries no
             // system wording.
             child.close_stdin();
             return child.write_stdin("x");
         },
         ProcessError::Kind::StdinClosed, "the standard input of \"/bin/sh\" is closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.attempt();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().display(), c.text);
    }
}

TEST(ProcessErrorFromErrno, AddsTheSystemsWordingToTheContext)
{
    const auto error = ProcessError::from_errno(ProcessError::Kind::Io, EACCES, "write to \"tool\"");
    const ProcessError expected{ProcessError::Kind::Io, EACCES, "write to \"tool\": Permission denied (os error 13)"};
    EXPECT_EQ(error, expected);
    EXPECT_EQ(error.display(), "write to \"tool\": Permission denied (os error 13)");
}

TEST_F(ChildProcesses, AFailedStartLeavesNoChildBehind)
{
    SpawnOptions options;
    options.program = "talvaro-surely-missing-program";
    ASSERT_FALSE(ChildProcess::spawn(options).has_value());
    options = shell("exit 0");
    // A second way to fail: the program exists, but its directory does not.
    options.working_directory = dir_ / "missing";
    ASSERT_FALSE(ChildProcess::spawn(options).has_value());
    // Asks about any child at all, so a child left by an earlier test would make this fail too.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);  // the forked children were reaped, none is left a zombie
}

TEST_F(ChildProcesses, MovingAHandleOverAnotherEndsTheOtherChild)
{
    auto first = spawn_ok(shell("sleep 60"));
    auto second = spawn_ok(shell("sleep 60"));
    // Noted before the move, after which the first handle stands for the other child.
    const pid_t replaced = first.pid();
    const pid_t kept = second.pid();
    first = std::move(second);
    EXPECT_EQ(first.pid(), kept);
    EXPECT_EQ(::waitpid(replaced, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);  // killed and reaped
    // The child moved in is still running; only the one replaced was killed.
    EXPECT_EQ(first.try_wait(), std::nullopt);
}

TEST_F(ChildProcesses, ClearedEnvironmentIsEmptyAndAGivenOneIsExact)
{
    SpawnOptions options;
    options.program = "/usr/bin/env";
    // An empty map clears the environment, while an option left unset lets the child inherit ours.
    options.environment = std::map<std::string, std::string>{};
    auto cleared = spawn_ok(options);
    EXPECT_EQ(read_all(cleared.take_stdout()), "");
    EXPECT_EQ(cleared.wait().code, 0);

    options.environment = std::map<std::string, std::string>{{"B", "two words"}, {"A", "1"}};
    auto given = spawn_ok(options);
    // The map sorts its keys, so A comes out first although B was given first.
    EXPECT_EQ(read_all(given.take_stdout()), "A=1\nB=two words\n");
    EXPECT_EQ(given.wait().code, 0);
}

TEST_F(ChildProcesses, HonoursTheWorkingDirectory)
{
    SpawnOptions options = shell("pwd");
    options.working_directory = dir_;
    auto child = spawn_ok(options);
    EXPECT_EQ(read_all(child.take_stdout()), dir_.string() + "\n");
    child.wait();

    options.working_directory = dir_ / "missing";
    auto failed = ChildProcess::spawn(options);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().error_number, ENOENT);
    EXPECT_NE(failed.error().display().find("missing"), std::string::npos);
}

TEST_F(ChildProcesses, ChildSeesOnlyItsThreeStandardStreams)
{
    // A descriptor without close-on-exec, as a careless library might leave behind.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    SpawnOptions options;
    options.program = "/bin/ls";
    // The path /proc/self is the listing process itself, so ls shows its own descriptors.
    options.args = {"-l", "/proc/self/fd/"};
    options.pipe_stderr = false;
    auto child = spawn_ok(options);
    const auto listing = read_all(child.take_stdout());
    child.wait();
    ::close(leaky);

    std::map<int, std::string> open_fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        // The name lies between the last space before the arrow and the arrow: from "10:00 1 ->
        // pipe:[77]" comes 1 with "pipe:[77]".
        const auto name_start = line.rfind(' ', arrow - 1) + 1;
        open_fds[std::stoi(line.substr(name_start, arrow - name_start))] = line.substr(arrow + 4);
    }
    // ls's own handle on the listed directory is the only extra entry.
    std::set<int> streams;
    for (const auto& [fd, target] : open_fds) {
        if (target.rfind("/proc/", 0) != 0)
            streams.insert(fd);
    }
    EXPECT_EQ(streams, (std::set<int>{0, 1, 2})) << listing;
    EXPECT_EQ(open_fds[0].rfind("pipe:", 0), 0u) << listing;
    EXPECT_EQ(open_fds[1].rfind("pipe:", 0), 0u) << listing;
    EXPECT_EQ(open_fds[2], "/dev/null") << listing;
}

TEST_F(ChildProcesses, ChildRunsInItsOwnGroupWithDefaultSignals)
{
    // The spawning thread blocks a signal; the child must not inherit the mask.
    std::string report;
    pid_t pid = -1;
    // The mask belongs to a thread, so a separate one keeps the blocked signal away from the rest
    // of the tests.
    std::thread([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        auto child = spawn_ok(shell("cat /proc/self/status; cat /proc/self/stat"));
        pid = child.pid();
        report = read_all(child.take_stdout());
        child.wait();
    }).join();

    // Reads the 16 hexadecimal digits after a name, its colon and the tab. A missing name gives
    // all ones, so the checks for zero bits fail instead of passing by accident.
    auto field = [&](const std::string& name) {
        const auto at = report.find(name + ":\t");
        return at == std::string::npos ? ~0ULL : std::stoull(report.substr(at + name.size() + 2, 16), nullptr, 16);
    };
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so bit 12 is tested.
    EXPECT_EQ(field("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << report;
    EXPECT_EQ(field("SigBlk"), 0u) << report;

    // cat's process group (field 5 of its stat line) is the child's pid.
    const auto close = report.rfind(')');
    // The stat line is printed last, so the last bracket in the report is the one after its
    // command name.
    ASSERT_NE(close, std::string::npos);
    std::istringstream fields(report.substr(close + 2));
    char state;
    long parent, group;
    fields >> state >> parent >> group;
    EXPECT_EQ(group, pid);
}

TEST_F(ChildProcesses, SpawningLeavesTheCallersSignalMaskAsItWas)
{
    // The spawn blocks every signal while the child starts; the caller's own mask comes back.
    sigset_t before;
    sigset_t after;
    std::thread([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        // With no new set given, the call only reads the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &before);
        auto child = spawn_ok(shell("exit 0"));
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        child.wait();
    }).join();
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
    // Shows that the blocked signal was in the mask; two empty masks would have agreed as well.
    EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
}

TEST_F(ChildProcesses, KillGroupTakesGrandchildrenWithIt)
{
    auto child = spawn_ok(shell("sleep 60 & echo $!; sleep 60 & echo $!; wait"));
    // Reads line by line, because the sleeps hold the output open and a read to the end would last
    // as long as they do.
    LineReader reader(child.take_stdout());
    const pid_t first = std::stoi(reader.next_line().value());
    const pid_t second = std::stoi(reader.next_line().value());
    ASSERT_FALSE(live_members_of_group(child.pid()).empty());

    child.kill_group();
    const auto status = child.wait();
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_EQ(status.display(), "signal: 9 (SIGKILL)");
    // The wait above covers the shell alone; the sleeps are not our children, so their end has to
    // be polled for.
    EXPECT_TRUE(eventually([&] { return gone_or_zombie(first) && gone_or_zombie(second); }));
    EXPECT_TRUE(eventually([&] { return live_members_of_group(child.pid()).empty(); }));
}

TEST_F(ChildProcesses, DroppingTheHandleKillsTheGroupAndReaps)
{
    pid_t leader = -1;
    pid_t grandchild = -1;
    {
        auto child = spawn_ok(shell("sleep 60 & echo $!; wait"));
        leader = child.pid();
        LineReader reader(child.take_stdout());
        grandchild = std::stoi(reader.next_line().value());
    }
    // Checked at once and without polling: the leader must be reaped by the time the handle is
    // gone.
    EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);  // reaped: no zombie of ours is left
    EXPECT_TRUE(eventually([&] { return gone_or_zombie(grandchild); }));
    EXPECT_TRUE(eventually([&] { return live_members_of_group(leader).empty(); }));
}

TEST_F(ChildProcesses, DroppingAnExitedChildStillKillsItsLeftoverGroup)
{
    pid_t grandchild = -1;
    {
        // The redirect keeps the sleep from holding the pipe, so the read below ends when the
        // shell does.
        auto child = spawn_ok(shell("sleep 60 >/dev/null & echo $!"));
        grandchild = std::stoi(read_all(child.take_stdout()));
        EXPECT_EQ(child.wait().code, 0);
        ASSERT_FALSE(gone_or_zombie(grandchild));
    }
    EXPECT_TRUE(eventually([&] { return gone_or_zombie(grandchild); }));
}

TEST_F(ChildProcesses, AnEndedChildReapedLeavingItsGroupLeavesTheGroupRunning)
{
    pid_t leader = -1;
    pid_t grandchild = -1;
    {
        // The read command holds the shell until its input closes, so the test decides when the
        // leader ends.
        auto child = spawn_ok(shell("sleep 60 >/dev/null & echo $!; read line; exit 0"));
        leader = child.pid();
        grandchild = std::stoi(LineReader(child.take_stdout()).next_line().value());
        EXPECT_FALSE(child.reap_leaving_group());  // still running: nothing is done
        child.close_stdin();
        EXPECT_EQ(child.wait().code, 0);
        EXPECT_TRUE(child.reap_leaving_group());
        EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);  // reaped already
        child.kill_group(SIGKILL);  // no group of the handle's any more
    }
    std::this_thread::sleep_for(200ms);  // shows only that no kill comes
    // With no handle to end the sleep, the test kills it itself.
    EXPECT_FALSE(gone_or_zombie(grandchild));
    ::kill(grandchild, SIGKILL);
}

TEST_F(ChildProcesses, ChildIgnoringTerminationNeedsKill)
{
    auto child = spawn_ok(shell("trap '' TERM; echo ready; while :; do sleep 1; done"));
    LineReader reader(child.take_stdout());
    // The line comes after the trap is set; a signal sent before it could still kill the shell.
    ASSERT_EQ(reader.next_line(), "ready");
    child.kill_group(SIGTERM);
    // Running out of time gives nullopt and leaves the child running, as the next check shows.
    EXPECT_EQ(child.wait_for(100ms), std::nullopt);
    EXPECT_EQ(child.try_wait(), std::nullopt);
    child.kill_group(SIGKILL);
    const auto status = child.wait_for(kMustHappen);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(ChildProcesses, WritingToAnExitedChildIsAnErrorValue)
{
    auto child = spawn_ok(shell("exit 0"));
    EXPECT_EQ(child.wait().code, 0);
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the writer. The
    // test process must live on and get an error value.
    auto result = child.write_stdin("hello\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProcessError::Kind::BrokenPipe);
    EXPECT_NE(result.error().display().find("/bin/sh"), std::string::npos);

    child.close_stdin();
    auto closed = child.write_stdin("again");
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, ProcessError::Kind::StdinClosed);
}

TEST_F(ChildProcesses, ChildExitingMidWriteEndsTheWriteWithAnError)
{
    auto child = spawn_ok(shell("head -c 10 >/dev/null"));
    // Keeps the write under way until head has exited, so the error must come from the middle of
    // it.
    const std::string large(8 * 1024 * 1024, 'x');  // far more than a pipe holds
    auto result = child.write_stdin(large);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProcessError::Kind::BrokenPipe);
    EXPECT_EQ(child.wait().code, 0);
}

TEST_F(ChildProcesses, EchoesStdinAndEndsOnClose)
{
    auto child = spawn_ok(shell("cat"));
    EXPECT_EQ(child.try_wait(), std::nullopt);
    ASSERT_TRUE(child.write_stdin("one\ntwo").has_value());
    // The child's cat ends only at the end of its input; without this the read below would never
    // return.
    child.close_stdin();
    EXPECT_EQ(read_all(child.take_stdout()), "one\ntwo");
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_EQ(child.stdout_fd(), -1);
}

TEST_F(ChildProcesses, ATakenInputIsTheChildsAndNoLongerTheHandles)
{
    auto child = spawn_ok(shell("cat"));
    auto input = child.take_stdin();
    ASSERT_TRUE(input.valid());
    EXPECT_EQ(child.write_stdin("x").error().kind, ProcessError::Kind::StdinClosed);
    ASSERT_EQ(::write(input.get(), "taken", 5), 5);
    // The taken descriptor is the last writer, so closing it is what ends cat.
    input.reset();
    EXPECT_EQ(read_all(child.take_stdout()), "taken");
    EXPECT_EQ(child.wait().code, 0);
}

TEST_F(ChildProcesses, ReadsAFloodOfOutputCompletely)
{
    // About 3.3 million bytes, many times what a pipe holds, so the child depends on being read
    // while it runs. The tr command strips the final newline.
    auto child = spawn_ok(shell("yes 0123456789 | head -n 300000; echo tail-without-newline | tr -d '\\n'"));
    LineReader reader(child.take_stdout());
    std::size_t lines = 0;
    std::string last;
    while (auto line = reader.next_line_view()) {
        if (*line == "0123456789")
            ++lines;
        else
            last = std::string(*line);
    }
    EXPECT_EQ(lines, 300000u);
    EXPECT_EQ(last, "tail-without-newline");
    // Zero shows that the loop ended at the end of the input, not at a failed read.
    EXPECT_EQ(reader.error_number(), 0);
    EXPECT_EQ(child.wait().code, 0);
}

TEST_F(ChildProcesses, WaitFromSeveralThreadsAgrees)
{
    // The child stays until a line arrives, so the three waits can begin while it runs. Each
    // thread fills its own slot, read only after the joins.
    auto child = spawn_ok(shell("read line; exit 7"));
    std::optional<ExitStatus> seen[3];
    std::thread waiters[3] = {
        std::thread([&] { seen[0] = child.wait(); }),
        std::thread([&] { seen[1] = child.wait_for(kMustHappen); }),
        std::thread([&] {
            while (!(seen[2] = child.try_wait()))
                std::this_thread::sleep_for(1ms);
        }),
    };
    ASSERT_TRUE(child.write_stdin("go\n").has_value());
    for (auto& waiter : waiters)
        waiter.join();
    for (const auto& status : seen) {
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code, 7);
    }
}

TEST_F(ChildProcesses, ConcurrentSpawnsKeepTheirPipesApart)
{
    // Pipes of a child spawned on another thread must not leak into this one: each cat sees end of
    // input as soon as its own writer closes, and each returns exactly its own text.
    std::vector<std::thread> spawners;
    std::atomic<int> correct{0};
    for (int t = 0; t < 6; ++t) {
        spawners.emplace_back([t, &correct] {
            for (int i = 0; i < 8; ++i) {
                auto child = ChildProcess::spawn(shell("cat"));
                if (!child)
                    return;
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                if (!child->write_stdin(text))
                    return;
                child->close_stdin();
                if (read_all(child->take_stdout()) == text && child->wait().code == 0)
                    ++correct;
            }
        });
    }
    for (auto& spawner : spawners)
        spawner.join();
    // 6 threads with 8 children each; any failed step leaves the count short.
    EXPECT_EQ(correct.load(), 48);
}

TEST_F(ChildProcesses, StreamsNotPipedGoToDevNull)
{
    SpawnOptions options = shell("cat; echo out; echo err >&2");
    // With /dev/null as its input, cat ends at once and the script goes on to its two echoes.
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    auto child = spawn_ok(options);
    EXPECT_EQ(child.stdout_fd(), -1);
    EXPECT_FALSE(child.write_stdin("x").has_value());
    EXPECT_EQ(read_all(child.take_stderr()), "err\n");
    EXPECT_EQ(child.wait().code, 0);
}

TEST_F(ChildProcesses, RunToEndCollectsBothStreamsWithoutDeadlock)
{
    std::string input;
    for (int i = 0; i < 100000; ++i)
        input += "line " + std::to_string(i) + "\n";
    // The child writes all its output before reading: a single-threaded writer would stall.
    auto result = run_to_end(shell("yes e | head -n 100000 >&2; cat; exit 4"), input);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->stdout_text, input);
    // 100000 lines of "e" and a newline, 2 bytes each.
    EXPECT_EQ(result->stderr_text.size(), 200000u);
    EXPECT_EQ(result->status.code, 4);

    SpawnOptions missing;
    missing.program = "talvaro-surely-missing-program";
    EXPECT_FALSE(run_to_end(missing).has_value());
}

ExitStatus exited(int code)
{
    ExitStatus status;
    status.code = code;
    return status;
}

ExitStatus killed(int signal, bool core_dumped = false)
{
    ExitStatus status;
    status.signal = signal;
    status.core_dumped = core_dumped;
    return status;
}

TEST(ExitStatusText, DescribesCodesAndSignals)
{
    EXPECT_EQ(exited(0).display(), "exit status: 0");
    EXPECT_EQ(killed(SIGABRT, true).display(), "signal: 6 (SIGABRT) (core dumped)");
    // This signal has no name in the text and is shown by number alone.
    EXPECT_EQ(killed(40).display(), "signal: 40");
    EXPECT_TRUE(exited(0).success());
    EXPECT_FALSE(exited(1).success());
    EXPECT_FALSE(killed(SIGKILL).success());
}

}  // namespace
}  // namespace talvaro::core
