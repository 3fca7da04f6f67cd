/*
 * Runs the sign-in and sign-out commands of the three providers against shell scripts and checks
 * the command line, the environment, the error text and which processes survive. A test writes a
 * script, calls login or logout, and reads back the pid and argument files the script leaves in
 * the tree. Where a sign-in has to be stopped midway, it runs on another thread and the test waits
 * for started() before it cancels. Cancelling works through the object that holds the running
 * sign-in, so those tests keep one object for both calls.
 */
#include "agent_installation/installation/provider_auth_operations.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "provider_fixture.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent_runtimes::grok::GrokDeviceLoginPrompt;
using domain::AgentProvider;
using test_support::read_file;

constexpr std::string_view kCodexUrl = "https://auth.openai.com/oauth/authorize?response_type=code&state=abc";

// Adds to the provider tree a recorder for opened addresses, a recorder for Grok prompts, and
// readers for the files the scripts write.
class ProviderAuthOperationsTest : public provider_testing::ProviderTree {
protected:
    // Builds a new object on each call. That is enough for a single login, but cancel_login
    // reaches a sign-in only through the object that started it.
    std::shared_ptr<DefaultProviderAuthOperations> operations(agent_runtimes::RuntimePaths paths)
    {
        ProviderAuthSettings settings;
        // Short, so that a Codex script which never prints an address fails the test's login after
        // 400 ms and not after its 60 s sleep.
        settings.codex_login_url_limit = 400ms;
        settings.codex_system_paths.config_file = base_ / "etc/codex/config.toml";
        return std::make_shared<DefaultProviderAuthOperations>(
            std::move(paths),
            [this](const GrokDeviceLoginPrompt& prompt) {
                {
                    std::lock_guard lock(prompts_mutex_);
                    prompts_.push_back(prompt);
                }
                // Written after the prompt is recorded: a script that sees the file can count on
                // the prompt being in prompts_ already.
                test_support::write_file(scripts() / "grok.prompted", "");  // a script may wait for it
            },
            opener_, settings);
    }
    std::shared_ptr<DefaultProviderAuthOperations> operations() { return operations(paths()); }

    std::string args_of(std::string_view name) const { return read_file(scripts() / (std::string(name) + ".args")); }
    // Call it once started() is true, because std::stol throws on an empty file. A script that
    // ends in exec keeps its pid, so the number then names the program that replaced the shell.
    pid_t pid_of(std::string_view name) const
    {
        return static_cast<pid_t>(std::stol(read_file(scripts() / (std::string(name) + ".pid"))));
    }
    // The script has written its whole pid line (the shell makes the file before it writes to it).
    bool started(std::string_view name) const
    {
        return read_file(scripts() / (std::string(name) + ".pid")).ends_with('\n');
    }
    // Needed before a script is run a second time: the arguments file is appended to, and an old
    // pid file would make started() true before the new run has begun.
    void forget(std::string_view name) const
    {
        fs::remove(scripts() / (std::string(name) + ".pid"));
        fs::remove(scripts() / (std::string(name) + ".args"));
    }
    // Returns a copy taken under the lock, since the prompt callback may run on another thread
    // while a test looks.
    std::vector<GrokDeviceLoginPrompt> prompts() const
    {
        std::lock_guard lock(prompts_mutex_);
        return prompts_;
    }

    std::shared_ptr<platform::testing::RecordingUrlOpener> opener_ =
        std::make_shared<platform::testing::RecordingUrlOpener>();
    mutable std::mutex prompts_mutex_;
    std::vector<GrokDeviceLoginPrompt> prompts_;
};

TEST_F(ProviderAuthOperationsTest, MissingRuntimesAreNamed)
{
    // The paths are taken while the tree is whole; the directories go away afterwards, so a
    // missing runtime has to be noticed at login.
    const auto empty = paths();
    fs::remove_all(root() / "agents/node");
    auto no_node = operations(empty);
    EXPECT_EQ(no_node->login(AgentProvider::Anthropic).error().display(), "Node runtime is unavailable.");
    EXPECT_EQ(no_node->login(AgentProvider::OpenAi).error().display(), "Node runtime is unavailable.");
    EXPECT_EQ(no_node->login_codex_with_api_key("k").error().display(), "Node runtime is unavailable.");

    // Now Node and the providers' own runtimes are both gone, and the message names the provider's
    // runtime: for Claude and Codex that one is reported ahead of Node.
    fs::remove_all(root() / "agents");
    auto nothing = operations(agent_runtimes::RuntimePaths{root(), base_ / "home/node"});
    EXPECT_EQ(nothing->login(AgentProvider::Anthropic).error().display(), "Claude managed runtime is unavailable.");
    EXPECT_EQ(nothing->logout(AgentProvider::OpenAi).error().display(), "Codex managed runtime is unavailable.");
    EXPECT_EQ(nothing->login(AgentProvider::Xai).error().display(), "Grok managed runtime is unavailable.");
}

TEST_F(ProviderAuthOperationsTest, AMissingRuntimeIsNamedUnavailableWithNoCause)
{
    fs::remove_all(root() / "agents/node");
    const auto missing = operations(paths())->login(AgentProvider::Anthropic);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProviderAuthErrorKind::RuntimeUnavailable);
    // No process ran, so there is no underlying error to carry.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(missing.error().cause));
}

TEST_F(ProviderAuthOperationsTest, AFailedExitKeepsTheProcessErrorAsItsCause)
{
    script("claude.sh", "exit 1\n");
    const auto done = operations()->login(AgentProvider::Anthropic);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProviderAuthErrorKind::Process);
    const auto* cause = std::get_if<core::ProcessError>(&done.error().cause);
    ASSERT_NE(cause, nullptr);
    // The outer error adds no words of its own: both give the same text.
    EXPECT_EQ(cause->display(), done.error().display());
}

TEST_F(ProviderAuthOperationsTest, ClaudeRunsItsAdapterCommandLineAndNamesAFailureByItsLabel)
{
    struct Case {
        std::string name;
        bool login;
        std::string body;
        std::string arguments;
        std::optional<std::string> error;
    };
    // A silent failure is named by its label and exit code. When the program wrote to standard
    // error, that text is used with its outer spaces removed: "  no account  " becomes "Claude
    // auth failed: no account".
    const Case cases[] = {
        {"a sign-in", true, "exit 0\n", "--cli\nauth\nlogin\n--claudeai\n", std::nullopt},
        {"a sign-out", false, "exit 0\n", "--cli\nauth\nlogout\n", std::nullopt},
        {"a silent failure", true, "exit 1\n", "--cli\nauth\nlogin\n--claudeai\n", "Claude login exited with code 1"},
        {"a failure with output", false, "echo '  no account  ' >&2\nexit 2\n", "--cli\nauth\nlogout\n",
         "Claude auth failed: no account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget("claude.sh");
        // The environment is written before the case's own lines, so it is there for the runs that
        // fail too.
        script("claude.sh", "/usr/bin/env > '" + scripts().string() + "/claude-env'\n" + c.body);
        const auto done =
            c.login ? operations()->login(AgentProvider::Anthropic) : operations()->logout(AgentProvider::Anthropic);
        EXPECT_EQ(done ? std::nullopt : std::optional(done.error().display()), c.error);
        // Compared in full, which works because forget() emptied the record. The node script
        // shifts its first argument away, so the list starts at --cli.
        EXPECT_EQ(args_of("claude.sh"), c.arguments);
        const auto environment = read_file(scripts() / "claude-env");
        EXPECT_NE(environment.find("CLAUDE_CONFIG_DIR=" + (root() / "agent-runtimes/claude/config").string()),
                  std::string::npos);
    }
}

TEST_F(ProviderAuthOperationsTest, ASignInGivenUpOnIsKilled)
{
    // With exec the sleep takes over the shell's pid, so the pid checked below is that of the
    // process that has to die.
    script("claude.sh", "exec sleep 60\n");
    // Declared before the future: a future from std::async waits for its thread when destroyed, so
    // the token source outlives the login even if an assertion leaves the test early.
    std::stop_source stop;
    auto running =
        std::async(std::launch::async, [&] { return operations()->login(AgentProvider::Anthropic, stop.get_token()); });
    ASSERT_TRUE(test_support::eventually([&] { return started("claude.sh"); }));
    // Read before the stop, while the script is known to have written it.
    const auto pid = pid_of("claude.sh");
    stop.request_stop();
    ASSERT_EQ(running.wait_for(test_support::kMustHappen), std::future_status::ready);
    EXPECT_FALSE(running.get().has_value());
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(pid); }));
}

TEST_F(ProviderAuthOperationsTest, CodexOpensItsSignInAddressAndIsJudgedByItsExit)
{
    // The first line holds no address and has to be passed over. The pause keeps the program
    // running after the address was printed, so success has to come from exit 0 and not from the
    // address.
    script("codex.sh",
           "echo 'Starting local login server' >&2\necho '" + std::string(kCodexUrl) + "' >&2\nsleep 0.2\nexit 0\n");
    const auto done = operations()->login(AgentProvider::OpenAi);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(opener_->opened(), std::vector<std::string>{std::string(kCodexUrl)});
    const auto arguments = args_of("codex.sh");
    // The first eight characters are "sandbox" and its line end, so Codex is started through its
    // own sandbox command, with the real login command after the "--".
    EXPECT_EQ(arguments.substr(0, 8), "sandbox\n");
    EXPECT_NE(arguments.find("--\n" + codex_executable().string() + "\nlogin\n"), std::string::npos);

    forget("codex.sh");
    script("codex.sh", "exit 4\n");
    EXPECT_EQ(operations()->logout(AgentProvider::OpenAi).error().display(), "Codex auth exited with code 4");
    // The leading line end demands an argument before logout, so the sign-out is not the first
    // argument either.
    EXPECT_NE(args_of("codex.sh").find("\nlogout\n"), std::string::npos);
}

TEST_F(ProviderAuthOperationsTest, CodexWithoutAnAddressFailsAndIsKilled)
{
    // The output does not end and holds no address: the 400 ms limit decides, and the sleeping
    // program must not be left behind.
    script("codex.sh", "echo 'nothing to see' >&2\nexec sleep 60\n");
    const auto waited = operations()->login(AgentProvider::OpenAi);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().display(), "Codex did not provide its browser login URL");
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(pid_of("codex.sh")); }));

    forget("codex.sh");
    // Exit 0 does not count as a sign-in when no address came first; the message tells this apart
    // from the running-out of the limit.
    script("codex.sh", "echo 'bye' >&2\nexit 0\n");
    EXPECT_EQ(operations()->login(AgentProvider::OpenAi).error().display(),
              "Codex login ended before providing its browser login URL");
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(ProviderAuthOperationsTest, TheCodexKeyReachesStandardInputWithoutALineEnd)
{
    // The spaces at both ends would show any trimming, and the exact comparison with the file
    // would show an added line end.
    constexpr std::string_view kKey = " sk-codex-key-7d1e ";
    // cat returns at the end of its input, so this login finishes only if standard input is closed
    // after the key.
    script("codex.sh", "cat > '" + scripts().string() + "/codex-key'\nexit 0\n");
    const auto given = operations()->login_codex_with_api_key(kKey);
    ASSERT_TRUE(given.has_value()) << given.error().display();
    EXPECT_EQ(read_file(scripts() / "codex-key"), kKey);
    const auto arguments = args_of("codex.sh");
    EXPECT_NE(arguments.find("\nlogin\n--with-api-key\n"), std::string::npos);
    // Arguments can be read by other processes on the machine; the key has to travel on standard
    // input alone.
    EXPECT_EQ(arguments.find("sk-codex"), std::string::npos);

    forget("codex.sh");
    script("codex.sh", "cat > /dev/null\nexit 3\n");
    EXPECT_EQ(operations()->login_codex_with_api_key(kKey).error().display(), "Codex auth exited with code 3");
}

TEST_F(ProviderAuthOperationsTest, GrokSendsItsDevicePromptOnceFromEitherStream)
{
    // Pauses between the lines, since the two streams are read side by side; the last line comes
    // once the prompt was taken (ten seconds at most).
    script("grok.sh",
           "echo 'Open <https://accounts.x.ai/device>, then' \necho 'code: bad1-2345 ABCDE-1234' >&2\n"
           "sleep 0.2\necho 'Your code: (WXYZ-1234),' >&2\n"
           "i=0; while [ ! -e '" +
               scripts().string() +
               "/grok.prompted' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done\n"
               "echo 'again https://elsewhere.example WXYZ-9999'\nexit 0\n");
    const auto done = operations()->login(AgentProvider::Xai);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    // The address loses its angle brackets and comma, and "(WXYZ-1234)," loses its brackets and
    // comma. bad1-2345 and ABCDE-1234 are passed over as codes, and the later line with WXYZ-9999
    // brings no second prompt.
    EXPECT_EQ(prompts(), (std::vector<GrokDeviceLoginPrompt>{{"https://accounts.x.ai/device", "WXYZ-1234"}}));
    EXPECT_EQ(args_of("grok.sh"), "login\n--device-auth\n");

    forget("grok.sh");
    script("grok.sh", "exit 6\n");
    EXPECT_EQ(operations()->login(AgentProvider::Xai).error().display(), "Grok login exited with code 6");
    EXPECT_EQ(operations()->logout(AgentProvider::Xai).error().display(), "Grok auth exited with code 6");
    // The failed login above wrote to the same file, so this searches for the sign-out and does
    // not compare the whole.
    EXPECT_NE(args_of("grok.sh").find("logout\n"), std::string::npos);
}

// A descendant of the login, plainly in the background or in a session of its own, keeps both
// output streams open: the login still ends with its program, or with a cancellation before.
TEST_F(ProviderAuthOperationsTest, AGrokDeviceSignInEndsWithItsProgramWhileADescendantHoldsItsStreams)
{
    const auto descendant_file = scripts() / "descendant.pid";
    const auto descendant = [&] { return static_cast<pid_t>(std::stol(read_file(descendant_file))); };
    // The empty prefix leaves the sleep in the script's process group; setsid moves it to a
    // session of its own, out of reach of a signal sent to that group.
    for (const std::string setsid : {"", "/usr/bin/setsid "}) {
        SCOPED_TRACE(setsid.empty() ? "same group" : "own session");
        // The sleep inherits both output streams, so a login that waited for their end would last
        // as long as it does. $! is the pid of the background job, kept in a file so the test can
        // find and end it.
        const std::string leave = setsid + "sleep 60 & echo $! > '" + descendant_file.string() + "'\n";
        struct Case {
            std::string end;
            std::optional<std::string> error;
        };
        for (const auto& c : {Case{"exit 0\n", std::nullopt}, Case{"exit 6\n", "Grok login exited with code 6"}}) {
            SCOPED_TRACE(c.end);
            forget("grok.sh");
            {
                // The loop shares one fixture, so the prompts of the previous case would otherwise
                // be counted in this one.
                std::lock_guard lock(prompts_mutex_);
                prompts_.clear();
            }
            script("grok.sh", leave + "echo 'Open https://accounts.x.ai/device'\necho 'code WXYZ-1234' >&2\n" + c.end);
            auto login = std::async(std::launch::async, [&] { return operations()->login(AgentProvider::Xai); });
            ASSERT_EQ(login.wait_for(test_support::kMustHappen), std::future_status::ready);
            const auto done = login.get();
            // One of the group goes with the login's end; one of its own session outlives it.
            if (!setsid.empty()) {
                // Checked before the kill below, which ends the sleep so that no run leaves one
                // behind.
                EXPECT_TRUE(test_support::process_alive(descendant()));
            }
            ::kill(descendant(), SIGKILL);
            EXPECT_EQ(done ? std::nullopt : std::optional(done.error().display()), c.error);
            EXPECT_EQ(prompts(), (std::vector<GrokDeviceLoginPrompt>{{"https://accounts.x.ai/device", "WXYZ-1234"}}));
        }

        forget("grok.sh");
        // A file left from the runs above would satisfy the wait below at once and give the pid of
        // a process already killed.
        fs::remove(descendant_file);
        script("grok.sh", leave + "exec sleep 60\n");
        auto shared = operations();
        auto login = std::async(std::launch::async, [&] { return shared->login(AgentProvider::Xai); });
        // Both pids must be written whole before they are read: echo ends each with a line end, so
        // its presence marks a complete file.
        ASSERT_TRUE(test_support::eventually([&] {
            return fs::exists(descendant_file) && read_file(descendant_file).ends_with('\n') && started("grok.sh");
        }));
        const auto pid = pid_of("grok.sh");
        // Still running after 100 ms, so the end seen later is the work of cancel_login.
        EXPECT_EQ(login.wait_for(100ms), std::future_status::timeout);
        EXPECT_TRUE(shared->cancel_login(AgentProvider::Xai).has_value());
        ASSERT_EQ(login.wait_for(test_support::kMustHappen), std::future_status::ready);
        const auto cancelled = login.get();
        ::kill(descendant(), SIGKILL);
        ASSERT_FALSE(cancelled.has_value());
        EXPECT_EQ(cancelled.error().display(), "Grok login cancelled.");
        // Checked once and without waiting: when a cancelled login returns, its program is already
        // gone.
        EXPECT_FALSE(test_support::process_alive(pid));
    }
}

TEST_F(ProviderAuthOperationsTest, ASecondGrokSignInCancelsTheFirst)
{
    script("grok.sh", "exec sleep 60\n");
    // Both sign-ins and the cancels go through this one object, since it is what knows the active
    // sign-in.
    auto shared = operations();
    auto first = std::async(std::launch::async, [&] { return shared->login(AgentProvider::Xai); });
    ASSERT_TRUE(test_support::eventually([&] { return started("grok.sh"); }));
    const auto first_pid = pid_of("grok.sh");
    // After the first pid was read and before the second login starts. Later it would delete the
    // second script's files; without it, started() below would answer for the first.
    forget("grok.sh");
    auto second = std::async(std::launch::async, [&] { return shared->login(AgentProvider::Xai); });
    ASSERT_EQ(first.wait_for(test_support::kMustHappen), std::future_status::ready);
    const auto first_done = first.get();
    ASSERT_FALSE(first_done.has_value());
    EXPECT_EQ(first_done.error().display(), "Grok login cancelled.");
    // The first login returns only after its own program has ended, so no waiting is needed here.
    EXPECT_FALSE(test_support::process_alive(first_pid));

    // The first one's clean-up left the second in the slot, so cancelling reaches it.
    ASSERT_TRUE(test_support::eventually([&] { return started("grok.sh"); }));
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    // Cancelling a provider with no active sign-in succeeds and does nothing; the wait below shows
    // that Grok's sign-in was left alone.
    EXPECT_TRUE(shared->cancel_login(AgentProvider::Anthropic).has_value());
    EXPECT_TRUE(shared->cancel_login(AgentProvider::OpenAi).has_value());
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(shared->cancel_login(AgentProvider::Xai).has_value());
    ASSERT_EQ(second.wait_for(test_support::kMustHappen), std::future_status::ready);
    EXPECT_EQ(second.get().error().display(), "Grok login cancelled.");
    // Nothing is active any more: cancelling again does nothing.
    EXPECT_TRUE(shared->cancel_login(AgentProvider::Xai).has_value());
}

TEST_F(ProviderAuthOperationsTest, AGrokProgramThatCannotStartLeavesNoSignInBehind)
{
    const auto grok = root() / "agents/grok-build/grok";
    // The file still exists, so the runtime counts as present, and the failure comes from the
    // system when the program is started.
    fs::permissions(grok, fs::perms::owner_read | fs::perms::owner_write);
    auto shared = operations();
    const auto refused = shared->login(AgentProvider::Xai);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().display().find("Permission denied"), std::string::npos) << refused.error().display();
    // No pid was written, so the script never ran.
    EXPECT_FALSE(started("grok.sh"));

    // The next sign-in starts, waits, and is the one a cancel reaches.
    fs::permissions(grok, fs::perms::owner_all);
    script("grok.sh", "exec sleep 60\n");
    auto next = std::async(std::launch::async, [&] { return shared->login(AgentProvider::Xai); });
    ASSERT_TRUE(test_support::eventually([&] { return started("grok.sh"); }));
    EXPECT_TRUE(shared->cancel_login(AgentProvider::Xai).has_value());
    ASSERT_EQ(next.wait_for(test_support::kMustHappen), std::future_status::ready);
    // Had the failed start stayed registered as the active sign-in, the cancel could have gone to
    // it and this login would have slept on.
    EXPECT_EQ(next.get().error().display(), "Grok login cancelled.");
}

}  // namespace
}  // namespace talvaro::agent_installation
