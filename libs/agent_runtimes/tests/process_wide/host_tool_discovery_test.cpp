/*
 * Exercises the discovery of host command directories, whose result is shared by the whole
 * process. start_host_tool_discovery works through a task runner and returns an installation,
 * current_host_tool_snapshot waits a bounded time for the result, and a log line records the
 * outcome. Since the installation is process-wide, a test has to drop its own before the next one
 * can start discovery. The tests keep it in a local declared after the fixture and the runner, so
 * it is destroyed before them.
 */
#include "agent_runtimes/host_tools/host_tool_discovery.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::host_tool_discovery_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

constexpr std::string_view kDiscovered = "toolchain:host-tools:discovered";

struct Fixture {
    TempDir dir;
    // Members initialise in declaration order, and the paths below build on this one, so keep the
    // order. The canonical form matters because snapshots are compared with these paths exactly.
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "home";
    fs::path data = root / "data";
    fs::path tools = root / "tools/bin";
    std::shared_ptr<logging::CapturingMainLog> log = std::make_shared<logging::CapturingMainLog>();

    Fixture()
    {
        fs::create_directories(home);
        fs::create_directories(data);
        fs::create_directories(tools);
    }

    // The relative PATH entry is there to be dropped: when the shell gives nothing,
    // "/usr/bin:relative" must yield just /usr/bin.
    HostToolDiscoveryOptions options(std::string shell) const
    {
        HostToolDiscoveryOptions result;
        result.environment = std::map<std::string, std::string>{
            {"SHELL", std::move(shell)}, {"HOME", home.string()}, {"PATH", "/usr/bin:relative"}};
        result.log = log;
        return result;
    }
};

TEST(HostToolDiscovery, GivesAnEmptySnapshotAtOnceWhenNeverStarted)
{
    const auto started = std::chrono::steady_clock::now();
    const auto snapshot = current_host_tool_snapshot();
    EXPECT_TRUE(snapshot->command_directories.empty());
    EXPECT_TRUE(snapshot->read_only_roots.empty());
    // The bound shows that the call does not wait for a discovery that was not started.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
}

TEST(HostToolDiscovery, PublishesTheLoginShellsToolsOnceForTheProcess)
{
    Fixture fixture;
    // A bash login shell reads this profile. Its echo puts a stray line in the output that must
    // not be taken for a path, and the PATH repeats one entry: tools, /usr/bin, tools must become
    // tools, /usr/bin.
    write_file(fixture.home / ".bash_profile",
               "echo noise\nexport PATH=" + fixture.tools.string() + ":/usr/bin:" + fixture.tools.string() + "\n");
    core::TaskRunner runner;
    auto installation = start_host_tool_discovery(runner, fixture.data, fixture.options("/bin/bash"));
    EXPECT_TRUE(installation.installed());
    // A second start does nothing: discovery runs once per process.
    EXPECT_FALSE(start_host_tool_discovery(runner, fixture.data, fixture.options("/bin/bash")).installed());

    const auto snapshot = current_host_tool_snapshot();
    EXPECT_EQ(snapshot->command_directories, (std::vector<fs::path>{fixture.tools, "/usr/bin"}));
    EXPECT_FALSE(snapshot->read_only_roots.empty());
    EXPECT_EQ(current_host_tool_snapshot(), snapshot);
    const auto entry = fixture.log->find(kDiscovered);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, logging::LogLevel::Info);
    EXPECT_EQ(entry->meta["subsystem"], "toolchain");
    EXPECT_EQ(entry->meta["outcome"], "login-shell");
    EXPECT_TRUE(entry->meta["elapsedMs"].is_number());
    EXPECT_EQ(entry->meta["commandDirectoryCount"], 2);
    EXPECT_EQ(entry->meta["readOnlyRootCount"], snapshot->read_only_roots.size());
    EXPECT_EQ(fixture.log->count(kDiscovered), 1U);
}

TEST(HostToolDiscovery, UsesTheApplicationsPathWithoutAUsableShell)
{
    // A relative name, a path with no file and an empty string all count as no usable shell. The
    // installation goes at the end of each pass, which lets the next start take effect.
    for (const std::string shell : {"bash", "/missing/shell", ""}) {
        Fixture fixture;
        core::TaskRunner runner;
        auto installation = start_host_tool_discovery(runner, fixture.data, fixture.options(shell));
        const auto snapshot = current_host_tool_snapshot();
        EXPECT_EQ(snapshot->command_directories, (std::vector<fs::path>{"/usr/bin"})) << shell;
        const auto entry = fixture.log->find(kDiscovered);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->meta["outcome"], "shell-unavailable") << shell;
    }
}

TEST(HostToolDiscovery, GivesAnEmptySnapshotWhenTheHomeDirectoryIsMissing)
{
    Fixture fixture;
    // A bare "bash" alone would fall back to PATH and give /usr/bin, so the empty result below is
    // due to the missing home.
    auto options = fixture.options("bash");
    (*options.environment)["HOME"] = (fixture.root / "missing").string();
    core::TaskRunner runner;
    auto installation = start_host_tool_discovery(runner, fixture.data, std::move(options));
    const auto snapshot = current_host_tool_snapshot();
    EXPECT_TRUE(snapshot->command_directories.empty());
    EXPECT_TRUE(snapshot->read_only_roots.empty());
    ASSERT_TRUE(fixture.log->find(kDiscovered));
    EXPECT_EQ(fixture.log->find(kDiscovered)->meta["commandDirectoryCount"], 0);
}

// The waiter gives up before a silent shell is killed; the snapshot published afterwards, from
// the application's PATH, still serves later callers.
TEST(HostToolDiscovery, AWaiterGivesUpAtItsDeadlineAndALaterCallerGetsTheSnapshot)
{
    Fixture fixture;
    const auto shell = fixture.root / "silent-shell";
    // exec replaces the script's shell with sleep, so ending that one process leaves no child
    // behind. It prints nothing for 30 s, well past the deadline set below.
    write_file(shell, "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(shell, fs::perms::owner_all);
    auto options = fixture.options(shell.string());
    options.shell_deadline = std::chrono::milliseconds(3000);
    // A negative margin makes the waiter's limit shorter than the shell's: 3000 - 2500 leaves
    // about 500 ms of waiting while the shell still has its 3 s.
    options.wait_margin = std::chrono::milliseconds(-2500);
    core::TaskRunner runner;
    auto installation = start_host_tool_discovery(runner, fixture.data, std::move(options));

    const auto expired = current_host_tool_snapshot();
    EXPECT_TRUE(expired->command_directories.empty()) << fixture.log->entries().front().meta.dump();
    ASSERT_TRUE(fixture.log->find(kDiscovered));
    EXPECT_EQ(fixture.log->find(kDiscovered)->meta["outcome"], "wait-expired");
    EXPECT_EQ(fixture.log->find(kDiscovered)->meta["commandDirectoryCount"], 0);

    // The log already holds a wait-expired line with the same message, so the outcome must be
    // matched as well. The 5 s limit leaves room for the 3 s shell deadline.
    const auto published = fixture.log->wait_for_if(
        [](const logging::CapturedLogEntry& entry) {
            return entry.message == kDiscovered && entry.meta["outcome"] == "shell-timed-out";
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(published);
    // The line is written just before the snapshot is stored.
    EXPECT_TRUE(test_support::eventually(
        [] { return current_host_tool_snapshot()->command_directories == std::vector<fs::path>{"/usr/bin"}; }));
}

TEST(HostToolDiscovery, IsNoLongerServedOnceItsInstallationIsDropped)
{
    Fixture fixture;
    core::TaskRunner runner;
    {
        auto installation = start_host_tool_discovery(runner, fixture.data, fixture.options("bash"));
        EXPECT_FALSE(current_host_tool_snapshot()->command_directories.empty());
    }
    // Leaving the inner scope destroyed the installation, which withdraws its snapshot.
    EXPECT_TRUE(current_host_tool_snapshot()->command_directories.empty());
    // A new start is accepted again, so the once-per-process rule holds for as long as an
    // installation is alive.
    EXPECT_TRUE(start_host_tool_discovery(runner, fixture.data, fixture.options("bash")).installed());
}

}  // namespace
}  // namespace talvaro::agent_runtimes::host_tool_discovery_test
