/*
 * Runs AcpProcess against real child processes, mostly a fake agent that plays a list of JSON
 * steps, and checks what comes back. Output and the exit report arrive as events on the channel
 * that start() returns, or go through a StdoutSink when one is passed in. The flood tests cover
 * how the reader stops at a backlog limit and what lets it go on. The rest cover the child's
 * environment, the stopping of its process group, and processes that are dropped, never started or
 * impossible to launch.
 */
#include "agent_client/acp/acp_process.hpp"
#include "fake_agent_support.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;
using testing::fake_agent;
using testing::TempDir;

struct Collected {
    std::vector<std::string> lines;
    // Stays empty when no exit event arrived, which differs from an exit without any standard
    // error.
    std::optional<std::string> exit_report;
};

// Reads events until the reader has ended.
Collected collect(core::Receiver<AcpProcessEvent>& events)
{
    Collected out;
    while (auto event = events.recv_for(test_support::kMustHappen)) {
        if (event->kind == AcpProcessEvent::Kind::Exit) {
            out.exit_report = event->text;
            // An exit event does not end the loop; reading goes on until the channel closes or
            // stays quiet for kMustHappen.
            continue;
        }
        std::string_view rest = event->text;
        while (!rest.empty()) {
            // Each batch is taken to end in a newline, also when the child left out its last one.
            // For example "one\r\ntwo\n" gives "one\r" and "two".
            auto nl = rest.find('\n');
            out.lines.emplace_back(rest.substr(0, nl));
            rest.remove_prefix(nl + 1);
        }
    }
    return out;
}

struct ExitCase {
    const char* name;
    nlohmann::json steps;
    std::string expected_report;
};

TEST(AcpProcessExitReport, IsTheLabelAndTheKeptStandardError)
{
    // One line of 10000 bytes goes past the limit on its own and is kept whole, while 4096 bytes
    // meet it exactly. In both cases the "later" line is left out of the report.
    const std::string big(10000, 'x');
    const std::string exact(4096, 'y');
    // Kept lines are joined without a separator, so "warning" and "fatal" read as "warningfatal".
    // In the last case the byte ff becomes the replacement character EF BF BD. Its expected text
    // is split into two literals because a hex escape takes in every hex digit that follows, and
    // the "a" of "after" is one.
    const ExitCase cases[] = {
        {"silent exit", nlohmann::json::array({{{"exit", 0}}}), "fake-agent/acp exited"},
        {"two lines, no separator", nlohmann::json::array({{{"stderr", "warning\nfatal\n"}}, {{"exit", 1}}}),
         "fake-agent/acp exited: warningfatal"},
        {"a long first line is kept whole, later lines dropped",
         nlohmann::json::array({{{"stderr", big + "\nlater\n"}}, {{"exit", 1}}}), "fake-agent/acp exited: " + big},
        {"exactly the limit takes no further line",
         nlohmann::json::array({{{"stderr", exact + "\nlater\n"}}, {{"exit", 1}}}), "fake-agent/acp exited: " + exact},
        {"carriage returns and a last line without newline",
         nlohmann::json::array({{{"stderr", "a\r\nb"}}, {{"exit", 1}}}), "fake-agent/acp exited: ab"},
        {"ill-formed UTF-8 is replaced, not the end of the report",
         nlohmann::json::array({{{"stderr_hex", "61ff0a"}}, {{"stderr", "after\n"}}, {{"exit", 1}}}),
         "fake-agent/acp exited: a\xEF\xBF\xBD"
         "after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Declared after the directory, so the process is destroyed first and the directory
        // outlasts it.
        AcpProcess process(fake_agent({{"steps", c.steps}}, dir.path()));
        auto events = process.start();
        ASSERT_TRUE(events.has_value());
        EXPECT_EQ(collect(*events).exit_report, c.expected_report);
    }
}

TEST(AcpProcessOutput, LinesArriveWholeAndDecodedLossily)
{
    TempDir dir;
    // Standard output keeps its carriage return, unlike the exit report. In c3 28 ff the lead byte
    // c3 lacks its continuation byte and is replaced, 28 stays as "(", and ff is replaced. The
    // line of 300000 bytes is larger than a default Linux pipe of 64 KiB, so it has to be put
    // together from several reads.
    const nlohmann::json steps = nlohmann::json::array({
        {{"stdout", "one\r\ntwo\n"}},
        {{"stdout_hex", "c328ff0a"}},
        {{"stdout", "after\n" + std::string(300000, 'x') + "\nlast-without-newline"}},
        {{"exit", 0}},
    });
    AcpProcess process(fake_agent({{"steps", steps}}, dir.path()));
    auto events = process.start();
    ASSERT_TRUE(events.has_value());
    const auto got = collect(*events);
    const std::vector<std::string> expected = {
        "one\r", "two", "\xEF\xBF\xBD(\xEF\xBF\xBD", "after", std::string(300000, 'x'), "last-without-newline"};
    EXPECT_EQ(got.lines, expected);
}

// Routes nothing in place, as a router that is behind: every batch comes through the channel.
class HandingOverSink final : public StdoutSink {
public:
    bool ready() const override { return false; }
    void receive_lines(std::string_view) override {}
    void handed_over() override {}
};

// A flood of about 7 MB into a sink that routes nothing, read until the reader is held back.
struct HeldBackFlood {
    static constexpr long kLines = 40000;

    explicit HeldBackFlood(const std::filesystem::path& dir)
        : process(fake_agent(
              {{"steps", nlohmann::json::array({{{"flood", {{"count", kLines}, {"batch_bytes", 65536}}}}})}}, dir))
    {
    }

    void take(const AcpProcessEvent& event)
    {
        // Bytes are counted for the backlog, which is measured in bytes, and newlines to tell when
        // the whole flood has arrived.
        held += event.text.size();
        lines += static_cast<std::size_t>(std::count(event.text.begin(), event.text.end(), '\n'));
    }

    void take_waiting()
    {
        // Takes only what is already queued and never blocks, so it can be called from a polling
        // loop.
        while (auto event = events->try_recv())
            take(*event);
    }

    bool held_back()
    {
        // Taking events off the channel does not free the reader by itself; only routed() reports
        // bytes as dealt with. The sum therefore climbs to the limit and stops there.
        return testing::eventually([&] {
            take_waiting();
            return held >= kStdoutBacklogBytes;
        });
    }

    // Starts the agent into the sink and reads until the reader is held back.
    bool start_held_back()
    {
        auto started = process.start(sink);
        if (!started)
            return false;
        events.emplace(std::move(*started));
        return held_back();
    }

    // Members are destroyed in reverse order, so the receiver and the sink go before the process.
    AcpProcess process;
    std::shared_ptr<HandingOverSink> sink = std::make_shared<HandingOverSink>();
    // Empty until start_held_back() has succeeded, so the taking methods must not be called before
    // it.
    std::optional<core::Receiver<AcpProcessEvent>> events;
    std::size_t held = 0;
    std::size_t lines = 0;
};

TEST(AcpProcessOutput, AFloodWaitsInThePipeWhileTheHandedOverOutputIsUnrouted)
{
    TempDir dir;
    HeldBackFlood flood(dir.path());
    ASSERT_TRUE(flood.start_held_back());
    // Gives a reader that is not held back the time to run past the limit, which the next drain
    // would then count.
    std::this_thread::sleep_for(200ms);
    flood.take_waiting();
    // The bound and at most one read past it.
    EXPECT_LE(flood.held, kStdoutBacklogBytes + 64 * 1024);
    // Lines are still outstanding, so the reader stopped because of the limit and not because the
    // flood was over.
    EXPECT_LT(flood.lines, static_cast<std::size_t>(HeldBackFlood::kLines));

    // Once routed, the rest follows.
    flood.sink->routed(flood.held);
    while (flood.lines < static_cast<std::size_t>(HeldBackFlood::kLines)) {
        auto event = flood.events->recv_for(test_support::kMustHappen);
        ASSERT_TRUE(event.has_value()) << flood.lines << " lines";
        ASSERT_EQ(event->kind, AcpProcessEvent::Kind::StdoutLines);
        // Reset for each event so that routed() gets only the bytes of this batch and not a
        // running total that would count earlier ones again.
        flood.held = 0;
        flood.take(*event);
        flood.sink->routed(flood.held);
    }
    EXPECT_EQ(flood.lines, static_cast<std::size_t>(HeldBackFlood::kLines));
}

// The reader holds the sink weakly: once its owner lets it go, nothing routes any more, and the
// reader, held back until then, reads on without it.
TEST(AcpProcessOutput, ASinkLetGoWhileTheReaderIsHeldBackLeavesReadingFree)
{
    TempDir dir;
    HeldBackFlood flood(dir.path());
    ASSERT_TRUE(flood.start_held_back());

    // From here on routed() is never called, so the remaining lines can arrive only if the loss of
    // the sink itself frees the reader.
    flood.sink.reset();
    while (flood.lines < static_cast<std::size_t>(HeldBackFlood::kLines)) {
        auto event = flood.events->recv_for(test_support::kMustHappen);
        ASSERT_TRUE(event.has_value()) << flood.lines << " lines";
        ASSERT_EQ(event->kind, AcpProcessEvent::Kind::StdoutLines);
        flood.take(*event);
    }
    EXPECT_EQ(flood.lines, static_cast<std::size_t>(HeldBackFlood::kLines));
}

// Owns the process it takes the output of, as a connection's router does through its transport.
class OwningSink final : public StdoutSink {
public:
    bool ready() const override { return true; }
    void receive_lines(std::string_view text) override
    {
        // Atomic because the reader delivers lines while the test polls the count from its own
        // thread.
        lines.fetch_add(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    }
    void handed_over() override {}

    // Keeps the process alive for as long as the sink lives. If the reader held the sink strongly
    // as well, the two would keep each other alive.
    std::shared_ptr<AcpProcess> process;
    std::atomic<std::size_t> lines{0};
};

TEST(AcpProcessLifecycle, AProcessItsSinkOwnsEndsWhenTheSinkIsLetGoWhileTheReaderWaits)
{
    TempDir dir;
    // After its one line the child hangs, so the reader is left waiting for output that does not
    // come.
    const nlohmann::json steps = nlohmann::json::array({{{"stdout", "one\n"}}, {{"hang", true}}});
    auto process = std::make_shared<AcpProcess>(fake_agent({{"steps", steps}, {"on_eof", "stay"}}, dir.path()));
    auto sink = std::make_shared<OwningSink>();
    auto events = process->start(sink);
    ASSERT_TRUE(events.has_value());
    // Read before the pointer is moved into the sink, which leaves the local one null.
    const auto child = static_cast<pid_t>(process->pid());
    // Watches for the end of the process object without keeping it alive.
    const std::weak_ptr<AcpProcess> watched = process;
    sink->process = std::move(process);
    // The reader has taken a line through the sink and waits for the next.
    ASSERT_TRUE(testing::eventually([&] { return sink->lines.load() == 1; }));

    sink.reset();
    EXPECT_TRUE(testing::eventually([&] { return watched.expired(); }));
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(child); }));
    // The reader has ended: its end of the channel is gone (after an exit report, when it saw the
    // child killed before the process's end).
    auto last = events->recv_for(test_support::kMustHappen);
    if (last.has_value()) {
        EXPECT_EQ(last->kind, AcpProcessEvent::Kind::Exit);
        last = events->recv_for(test_support::kMustHappen);
    }
    ASSERT_FALSE(last.has_value());
    // A time-out would give no event either; Closed shows that the sending end is really gone.
    EXPECT_EQ(last.error(), core::RecvError::Closed);
}

TEST(AcpProcessEnvironment, IsExactlyTheGivenMap)
{
    TempDir dir;
    // Set in the test's own process, so it would show up in the child if the environment were
    // inherited.
    setenv("ACP_TEST_LEAK", "1", 1);
    auto options = fake_agent({{"steps", nlohmann::json::array({{{"hang", true}}})}}, dir.path());
    AcpProcess process(std::move(options));
    ASSERT_TRUE(process.start().has_value());
    const auto environ_path = "/proc/" + std::to_string(process.pid()) + "/environ";
    std::string env;
    ASSERT_TRUE(testing::eventually([&] {
        env = testing::read_file(environ_path);
        return !env.empty();
    }));
    // Entries in /proc environ end with a NUL byte. Comparing the whole content also shows that
    // ACP_TEST_LEAK is not there.
    EXPECT_EQ(env, std::string("FAKE_AGENT_MARKER=1") + '\0');
    unsetenv("ACP_TEST_LEAK");
}

TEST(AcpProcessStop, EndsTheWholeGroup)
{
    TempDir dir;
    const auto pid_file = dir.path() / "grandchild.pid";
    const nlohmann::json steps = nlohmann::json::array({
        {{"fork_grandchild", {{"pid_file", pid_file.string()}, {"sleep_ms", 60000}}}},
        {{"hang", true}},
    });
    AcpProcess process(fake_agent({{"steps", steps}}, dir.path()));
    auto events = process.start();
    ASSERT_TRUE(events.has_value());
    const pid_t child = static_cast<pid_t>(process.pid());
    std::string pid_text;
    ASSERT_TRUE(testing::eventually([&] {
        pid_text = testing::read_file(pid_file);
        // The newline marks the pid as completely written; without this check a partly written
        // number could be read.
        return pid_text.find('\n') != std::string::npos;
    }));
    const pid_t grandchild = std::stoi(pid_text);
    ASSERT_TRUE(testing::process_alive(grandchild));

    ASSERT_TRUE(process.stop().has_value());
    EXPECT_FALSE(testing::process_alive(child));
    // Polled, unlike the child, because the grandchild is not this process's own child and cannot
    // be waited for here.
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(grandchild); }));
    // With the group gone the pipes close and the readers end.
    EXPECT_TRUE(collect(*events).exit_report.has_value());
    EXPECT_EQ(process.write_frame("{}\n").error().display(), "ACP process not running");
    EXPECT_TRUE(process.stop().has_value());
}

TEST(AcpProcessStop, AlsoEndsTheGroupOfAChildThatExitedItself)
{
    TempDir dir;
    const auto pid_file = dir.path() / "grandchild.pid";
    const nlohmann::json steps = nlohmann::json::array({
        {{"fork_grandchild", {{"pid_file", pid_file.string()}, {"sleep_ms", 60000}}}},
        {{"exit", 0}},
    });
    AcpProcess process(fake_agent({{"steps", steps}}, dir.path()));
    ASSERT_TRUE(process.start().has_value());
    const pid_t child = static_cast<pid_t>(process.pid());
    // The child has to be gone before stop() is called, so that the stop meets a group whose
    // leader has already exited while the grandchild still sleeps.
    ASSERT_TRUE(testing::eventually([&] { return !testing::process_alive(child); }));
    ASSERT_TRUE(testing::eventually([&] { return testing::read_file(pid_file).find('\n') != std::string::npos; }));
    const pid_t grandchild = std::stoi(testing::read_file(pid_file));
    ASSERT_TRUE(process.stop().has_value());
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(grandchild); }));
}

// A child reaped behind the process's back cannot be looked at: the stop is that system error.
TEST(AcpProcessStop, AFailingExitQueryIsTheStopsError)
{
    TempDir dir;
    AcpProcess process(fake_agent({{"steps", nlohmann::json::array({{{"hang", true}}})}}, dir.path()));
    ASSERT_TRUE(process.start().has_value());
    const pid_t child = static_cast<pid_t>(process.pid());
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Collects the exit status first, so the later query inside stop() finds no such child and
    // fails with ECHILD, which is 10 on Linux.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    auto stopped = process.stop();
    ASSERT_FALSE(stopped.has_value());
    ASSERT_NE(stopped.error().cause(), nullptr);
    EXPECT_EQ(stopped.error().cause()->error_number, ECHILD);
    EXPECT_NE(stopped.error().display().find("No child processes (os error 10)"), std::string::npos);
    // The handles are gone all the same.
    EXPECT_TRUE(process.stop().has_value());
}

TEST(AcpProcessLifecycle, NeverStartedAndDroppedProcesses)
{
    TempDir dir;
    {
        AcpProcess idle(fake_agent({}, dir.path()));
        EXPECT_EQ(idle.write_frame("{}\n").error().display(), "ACP process not running");
        EXPECT_TRUE(idle.stop().has_value());
        // A pid of 0 stands for "not started".
        EXPECT_EQ(idle.pid(), 0u);
    }
    pid_t child = 0;
    {
        AcpProcess running(fake_agent({{"steps", nlohmann::json::array({{{"hang", true}}})}}, dir.path()));
        ASSERT_TRUE(running.start().has_value());
        child = static_cast<pid_t>(running.pid());
        ASSERT_TRUE(testing::process_alive(child));
    }
    // No stop() was called: the destructor ended the child, and had done so by the time it
    // returned, since nothing is polled here.
    EXPECT_FALSE(testing::process_alive(child));
}

TEST(AcpProcessLifecycle, LaunchFailureIsTheSystemError)
{
    TempDir dir;
    // The directory is new and empty, so the command path names no file and the launch itself
    // fails.
    AcpProcessOptions options{AcpProcessCommand((dir.path() / "missing").string(), {}), "x/acp", std::nullopt, {}};
    AcpProcess process(std::move(options));
    auto started = process.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_FALSE(started.error().display().empty());
    // A failed start leaves the object in the same state as one that was never started.
    EXPECT_EQ(process.write_frame("{}\n").error().display(), "ACP process not running");
}

}  // namespace
}  // namespace talvaro::agent_client
