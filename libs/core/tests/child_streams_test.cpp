/*
 * Runs short shell scripts as child processes and checks when read_child_streams returns and what
 * it collected from stdout and stderr. The hard case is a background process that inherits the
 * pipes: they reach no end of file when the shell exits, so the reading has to finish without one.
 * The reading runs in a thread of its own, which lets a test wait for it with a limit, request a
 * stop and look at the processes in between.
 */
#include "core/child_streams.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <string>

namespace talvaro::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: only a reader that waits for the descendant reaches it.
using test_support::kMustHappen;

// A program whose descendant ("sleep 60", plainly in the background or in a session of its own)
// keeps the standard streams open; its pid goes to `pid_file`.
std::string leave_descendant(bool own_session, const fs::path& pid_file)
{
    // "$!" is the pid of the background job. The shell does not wait for that job, so it outlives
    // the script.
    return std::string(own_session ? "setsid " : "") + "sleep 60 & echo $! > '" + pid_file.string() + "'\n";
}

// Kills the background process when a test leaves its scope, also after a failed ASSERT. Declare
// it after the TempDir: destruction runs in reverse, and the pid file must still be there.
struct Descendant {
    fs::path pid_file;
    ~Descendant()
    {
        if (fs::exists(pid_file))
            ::kill(static_cast<pid_t>(std::stol(test_support::read_file(pid_file))), SIGKILL);
    }
    // Call it only once the script has written the file; std::stol throws when there is no number
    // to read.
    pid_t pid() const { return static_cast<pid_t>(std::stol(test_support::read_file(pid_file))); }
};

struct Read {
    ChildStreamsEnd end;
    std::string out;
    std::string err;
};

// `child` is held by reference and must outlive the returned future. Declaring the future after
// the child is enough, since the destructor of a future from std::async waits for the thread.
std::future<Read> read_async(ChildProcess& child, std::stop_token stop = {})
{
    return std::async(std::launch::async, [&child, stop] {
        Read read;
        std::vector<ChildStream> streams;
        streams.push_back({child.take_stdout(), [&read](std::string_view bytes) { read.out.append(bytes); }});
        streams.push_back({child.take_stderr(), [&read](std::string_view bytes) { read.err.append(bytes); }});
        read.end = read_child_streams(child, std::move(streams), stop);
        return read;
    });
}

SpawnOptions shell(std::string script)
{
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::move(script)};
    options.pipe_stdin = false;
    return options;
}

TEST(ReadChildStreams, EndsAfterTheExitWhileADescendantStillHoldsThePipes)
{
    for (const bool own_session : {false, true}) {
        SCOPED_TRACE(own_session ? "own session" : "same group");
        test_support::TempDir dir;
        Descendant descendant{dir.path() / "descendant.pid"};
        struct Case {
            std::string exit;
            ExitStatus status;
        };
        // Both cases write the same pid file. The second overwrites it, which is fine because the
        // first descendant is killed at the end of its turn.
        for (const auto& c :
             {Case{"exit 0", ExitStatus{0, std::nullopt}}, Case{"exit 3", ExitStatus{3, std::nullopt}}}) {
            SCOPED_TRACE(c.exit);
            auto child = ChildProcess::spawn(
                shell(leave_descendant(own_session, descendant.pid_file) + "echo said; echo expired >&2\n" + c.exit));
            ASSERT_TRUE(child) << child.error().display();
            auto reading = read_async(*child);
            ASSERT_EQ(reading.wait_for(kMustHappen), std::future_status::ready);
            const auto read = reading.get();
            EXPECT_EQ(read.end.status, c.status);
            EXPECT_FALSE(read.end.stopped);
            EXPECT_EQ(read.out, "said\n");
            EXPECT_EQ(read.err, "expired\n");
            // The reading ended by the grace, not by the descendant's end.
            EXPECT_TRUE(test_support::process_alive(descendant.pid()));
            ::kill(descendant.pid(), SIGKILL);
        }
    }
}

TEST(ReadChildStreams, AStopBeforeTheExitKillsTheGroupAndEndsWhileADescendantStillHoldsThePipes)
{
    for (const bool own_session : {false, true}) {
        SCOPED_TRACE(own_session ? "own session" : "same group");
        test_support::TempDir dir;
        Descendant descendant{dir.path() / "descendant.pid"};
        const auto started = dir.path() / "started";
        // `started` is touched last, so once it exists the pid file and the stderr line have been
        // written. exec then turns the shell itself into the sleep, which keeps the child running
        // until the stop.
        auto child = ChildProcess::spawn(shell(leave_descendant(own_session, descendant.pid_file) +
                                               "echo waiting >&2; touch '" + started.string() + "'\nexec sleep 60"));
        ASSERT_TRUE(child) << child.error().display();
        std::stop_source stop;
        auto reading = read_async(*child, stop.get_token());
        ASSERT_TRUE(test_support::eventually([&] { return fs::exists(started); }));
        const auto descendant_pid = descendant.pid();
        // This wait has to time out: without a stop, the reading goes on for as long as the child
        // runs.
        EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
        stop.request_stop();
        ASSERT_EQ(reading.wait_for(kMustHappen), std::future_status::ready);
        const auto read = reading.get();
        EXPECT_TRUE(read.end.stopped);
        EXPECT_EQ(read.end.status.signal, SIGKILL);
        EXPECT_EQ(read.err, "waiting\n");
        // The group kill reaches a descendant of the group, not one in a session of its own.
        if (own_session)
            EXPECT_TRUE(test_support::process_alive(descendant_pid));
        else
            EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(descendant_pid); }));
    }
}

TEST(ReadChildStreams, AStopThatCameBeforeTheStartStillKillsTheChild)
{
    // The token is already stopped when the reading begins, so the request has to be noticed at
    // the start and not only as an event during the wait.
    std::stop_source stop;
    stop.request_stop();
    auto child = ChildProcess::spawn(shell("exec sleep 60"));
    ASSERT_TRUE(child);
    auto reading = read_async(*child, stop.get_token());
    ASSERT_EQ(reading.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_TRUE(reading.get().end.stopped);
}

TEST(ReadChildStreams, ReadsEverythingAChildWritesBeforeItsExit)
{
    // More than a pipe holds, so the child can only exit once it has been read.
    auto child = ChildProcess::spawn(shell("head -c 300000 /dev/zero; head -c 100000 /dev/zero >&2"));
    ASSERT_TRUE(child);
    // Both pipes must be read side by side. The script fills stdout before it writes to stderr, so
    // a reader that waited for the end of stderr first would block the child and itself.
    auto reading = read_async(*child);
    ASSERT_EQ(reading.wait_for(kMustHappen), std::future_status::ready);
    const auto read = reading.get();
    EXPECT_TRUE(read.end.status.success());
    EXPECT_EQ(read.out.size(), 300000U);
    EXPECT_EQ(read.err.size(), 100000U);
}

}  // namespace
}  // namespace talvaro::core
