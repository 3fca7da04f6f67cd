/*
 * Runs the sign-in recovery for Claude and Grok against shell scripts that stand in for the real
 * programs. The answer under test is true for a completed sign-in, false for a failure the
 * recovery leaves alone, and an error for a failed or cancelled sign-in. A fixture lays out a
 * temporary tree, `recover` gets a handler from `recover_auth` and calls it, and the script picks
 * its ending from FAKE_OUTCOME and leaves traces under `record`. The tests that stop a running
 * sign-in put the recovery on another thread and wait for a complete process number before they
 * request the stop.
 */
#include "agent_runtimes/detail/agent_auth_recovery.hpp"
#include "agent_runtimes/sign_in_program.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::agent_runtimes::agent_auth_recovery {
namespace {

namespace fs = std::filesystem;
using agent_client::AcpProcessCommand;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::EnvironmentMap;
using domain::AgentProductName;

// A shell's "echo $! > file" creates the file before it writes the line: only the line ending
// shows that the number is there.
bool written(const fs::path& file)
{
    // The existence check comes first, so nothing is read until the shell has made the file. An
    // empty file, the state between creation and writing, has no line ending and answers false.
    return fs::exists(file) && test_support::read_file(file).ends_with('\n');
}

// Stands in for the managed Node running the Claude adapter: records its arguments, environment
// and folder, then ends as FAKE_OUTCOME says.
constexpr std::string_view kFakeNode = R"(#!/bin/sh
record="$FAKE_RECORD"
for a in "$@"; do printf '%s\n' "$a"; done > "$record/args"
/usr/bin/env > "$record/env"
/bin/pwd > "$record/pwd"
echo $$ > "$record/pid"
case "$FAKE_OUTCOME" in
  ok) exit 0 ;;
  expired) printf '  expired\n' >&2; exit 1 ;;
  silent) exit 3 ;;
  signal) kill -9 $$ ;;
  hang) /bin/sleep 60 & echo $! > "$record/grandchild"; wait ;;
  leave-ok) /usr/bin/setsid /bin/sleep 60 & echo $! > "$record/descendant"; exit 0 ;;
  leave-expired) /bin/sleep 60 & echo $! > "$record/descendant"; printf 'expired\n' >&2; exit 1 ;;
  leave-hang) /usr/bin/setsid /bin/sleep 60 & echo $! > "$record/descendant"; exec /bin/sleep 60 ;;
esac
exit 9
)";

// A fresh directory holding the stand-in `program` (written from `script`), the product's own
// `folder`, and a folder the stand-in records what it was run with in; the log the recovery writes to.
class RecoveryTree : public ::testing::Test {
protected:
    // The initialisers follow the declaration order of the members: `dir_` exists before `root_`
    // is resolved, and `program_` and `folder_` are built on `root_`. The path is canonical
    // because the scripts report their folder with /bin/pwd, which prints it without symbolic
    // links; under a linked temporary directory the string comparisons would otherwise fail.
    RecoveryTree(std::string_view program, std::string_view script, std::string_view folder)
        : root_(fs::canonical(dir_.path())), program_(root_ / program), folder_(root_ / folder)
    {
        // The scripts redirect into this folder and do not make it themselves, so it has to exist
        // before the first run.
        fs::create_directories(record());
        fs::create_directories(folder_);
        test_support::write_executable(program_, script);
    }

    fs::path record() const { return root_ / "record"; }

    // Must stay above the paths derived from it. Being declared first, it is also destroyed last.
    test_support::TempDir dir_;
    fs::path root_;
    fs::path program_;
    fs::path folder_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
};

class ClaudeRecovery : public RecoveryTree {
protected:
    ClaudeRecovery() : RecoveryTree("agents/node/bin/node", kFakeNode, "agent-runtimes/claude/config") {}

    const fs::path& node() const { return program_; }
    const fs::path& config() const { return folder_; }
    AcpProcessCommand command() const { return AcpProcessCommand(node().string(), {"/adapter/dist/index.js"}); }
    // This is the complete environment expected in the sign-in process, not an addition to the
    // test's own. `outcome` selects the branch of the script's case statement; an unknown word
    // falls through to exit 9.
    EnvironmentMap environment(const std::string& outcome) const
    {
        return {{"PATH", "/usr/bin:/bin"},
                {"CLAUDE_CONFIG_DIR", config().string()},
                {"FAKE_RECORD", record().string()},
                {"FAKE_OUTCOME", outcome}};
    }
    std::string recorded(const std::string& name) const { return test_support::read_file(record() / name); }

    static AgentClientError auth_required() { return {AgentClientErrorCode::AuthRequired, "Authentication required"}; }

    // Makes a new handler for the call and runs it to its end on the calling thread. The default
    // `stop` has no stop state behind it, so a test that passes none can never cancel the sign-in.
    core::Result<bool, AgentClientError> recover(const std::string& outcome, AgentProductName product,
                                                 const AgentClientError& error, std::stop_token stop = {})
    {
        return (*recover_auth(command(), environment(outcome), product, log_))(error, std::move(stop));
    }
};

TEST_F(ClaudeRecovery, RunsClaudesSignInThroughTheAdapterWithTheMembersEnvironmentInItsConfigurationFolder)
{
    const auto answer = recover("ok", AgentProductName::ClaudeCode, auth_required());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(*answer);
    // The script prints one argument per line, so this also fixes the order: the command's own
    // adapter argument stays first and the sign-in words follow it.
    EXPECT_EQ(recorded("args"), "/adapter/dist/index.js\n--cli\nauth\nlogin\n--claudeai\n");
    EXPECT_EQ(recorded("pwd"), config().string() + "\n");
    std::map<std::string, std::string> seen;
    std::istringstream lines(recorded("env"));
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first '=' keeps a value that itself contains one: A=b=c gives the name
        // A and the value b=c.
        const auto equals = line.find('=');
        const std::string name = line.substr(0, equals);
        // What the shell itself sets.
        if (name != "PWD" && name != "SHLVL" && name != "_" && name != "OLDPWD")
            seen[name] = line.substr(equals + 1);
    }
    // Comparing whole maps catches a variable that was lost as well as one that leaked in from the
    // test process.
    const auto expected = environment("ok");
    EXPECT_EQ(seen, (std::map<std::string, std::string>(expected.begin(), expected.end())));
}

// How the program ends decides the text. "expired" writes to standard error, and that text,
// stripped of its surrounding whitespace, follows a prefix that appears twice. "silent" writes
// nothing and exits with 3, so the code is named instead. "signal" kills itself, which leaves no
// exit code to name, hence "unknown".
TEST_F(ClaudeRecovery, NamesEachFailedEnd)
{
    struct Case {
        std::string outcome;
        std::string message;
    };
    const Case cases[] = {
        {"expired", "Claude login failed: Claude login failed: expired"},
        {"silent", "Claude login failed: Claude login exited with code 3"},
        {"signal", "Claude login failed: Claude login exited with code unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        const auto answer = recover(c.outcome, AgentProductName::ClaudeCode, auth_required());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), c.message);
        EXPECT_EQ(answer.error().code(), AgentClientErrorCode::UnavailableRuntime);
    }
}

TEST_F(ClaudeRecovery, ASignInThatCannotStartIsAFailure)
{
    // Without the program the start itself fails. The end of the message is left open, so only the
    // prefix is compared.
    fs::remove(node());
    const auto answer = recover("ok", AgentProductName::ClaudeCode, auth_required());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with(kClaudeLoginFailedPrefix)) << answer.error().message();
    EXPECT_EQ(answer.error().code(), AgentClientErrorCode::UnavailableRuntime);
}

// False is not an error: it says that the recovery did not deal with this failure. Claude's
// handler acts on AuthRequired alone, and Codex gets no sign-in even for AuthRequired.
TEST_F(ClaudeRecovery, RunsNothingForAnotherFailureOrForCodex)
{
    struct Case {
        AgentProductName product;
        AgentClientError error;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, {AgentClientErrorCode::StreamFailure, "Stream failed"}},
        {AgentProductName::ClaudeCode, {AgentClientErrorCode::UnavailableRuntime, "x"}},
        {AgentProductName::Codex, {AgentClientErrorCode::StreamFailure, "Stream failed"}},
        {AgentProductName::Codex, auth_required()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message());
        const auto answer = recover("ok", c.product, c.error);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer);
    }
    EXPECT_FALSE(fs::exists(root_ / "record/args"));
}

TEST_F(ClaudeRecovery, AStopEndsTheSignInWithItsWholeGroupAndAnswersCancelled)
{
    std::stop_source stop;
    std::optional<core::Result<bool, AgentClientError>> answer;
    // The recovery blocks until the sign-in ends, so it needs a thread of its own while this one
    // requests the stop. `answer` is read only after the join, which makes the other thread's
    // write visible here.
    std::thread recovering(
        [&] { answer = recover("hang", AgentProductName::ClaudeCode, auth_required(), stop.get_token()); });
    // The whole line, not just the file the shell makes before it writes.
    ASSERT_TRUE(
        test_support::eventually([&] { return test_support::read_file(root_ / "record/grandchild").ends_with('\n'); }));
    // The script writes `pid` before it enters the branch that writes `grandchild`, so a complete
    // `grandchild` line means that this number is there too.
    const pid_t child = std::stoi(recorded("pid"));
    const pid_t grandchild = std::stoi(recorded("grandchild"));
    stop.request_stop();
    recovering.join();
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_EQ(answer->error().message(), kSignInCancelledMessage);
    // The sign-in's own process must be gone by the time the answer is returned. The grandchild is
    // orphaned when its shell dies and may vanish a little later, so it gets some time.
    EXPECT_FALSE(test_support::process_alive(child));
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(grandchild); }));
}

// The descendant keeps the program's standard error open; the sign-in ends with the program.
TEST_F(ClaudeRecovery, ASignInEndsWithItsProgramWhileADescendantStillHoldsItsStandardError)
{
    // Both descendants sleep for 60 seconds: "leave-ok" puts its one in a new session,
    // "leave-expired" leaves it in the script's own group. A recovery that read standard error to
    // its end would wait for that sleep.
    struct Case {
        std::string outcome;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"leave-ok", std::nullopt},
        {"leave-expired", "Claude login failed: Claude login failed: expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        // Run asynchronously so that the wait has a limit and a recovery that hangs is reported as
        // such.
        auto recovering = std::async(std::launch::async,
                                     [&] { return recover(c.outcome, AgentProductName::ClaudeCode, auth_required()); });
        ASSERT_EQ(recovering.wait_for(test_support::kMustHappen), std::future_status::ready);
        const auto answer = recovering.get();
        // The script writes this number before it exits, so no polling is needed once the answer
        // is there. The kill comes ahead of the assertions, as a failing ASSERT would return and
        // leave the sleep running.
        const pid_t descendant = std::stoi(recorded("descendant"));
        ::kill(descendant, SIGKILL);
        if (!c.message) {
            ASSERT_TRUE(answer) << answer.error().message();
            EXPECT_TRUE(*answer);
            continue;
        }
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), *c.message);
    }
}

// Here the program turns into a sleep by exec, so it is still running when the stop comes. The
// descendant has left its process group through setsid, so a signal to that group misses it and
// its copy of standard error stays open. The answer must come all the same.
TEST_F(ClaudeRecovery, AStopEndsTheSignInWhileADescendantInASessionOfItsOwnHoldsItsStandardError)
{
    std::stop_source stop;
    auto recovering = std::async(std::launch::async, [&] {
        return recover("leave-hang", AgentProductName::ClaudeCode, auth_required(), stop.get_token());
    });
    ASSERT_TRUE(test_support::eventually([&] { return written(root_ / "record/descendant"); }));
    const pid_t descendant = std::stoi(recorded("descendant"));
    stop.request_stop();
    ASSERT_EQ(recovering.wait_for(test_support::kMustHappen), std::future_status::ready);
    const auto answer = recovering.get();
    ::kill(descendant, SIGKILL);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_EQ(answer.error().message(), kSignInCancelledMessage);
}

// The stop is requested before the handler is even called. With "hang", a missed stop would let
// the script wait out its sleep and exit with 9, which would not answer Cancelled.
TEST_F(ClaudeRecovery, AStopBeforeTheSignInStartsStillEndsIt)
{
    std::stop_source stop;
    stop.request_stop();
    const auto answer = recover("hang", AgentProductName::ClaudeCode, auth_required(), stop.get_token());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), AgentClientErrorCode::Cancelled);
}

// Stands in for the Grok executable: "models" answers as a valid or a lost sign-in, "login" ends
// as FAKE_OUTCOME says; every run is recorded with its arguments and folder.
constexpr std::string_view kFakeGrok = R"sh(#!/bin/sh
record="$FAKE_RECORD"
printf '%s|%s\n' "$*" "$(/bin/pwd)" >> "$record/runs"
case "$1" in
  models)
    case "$FAKE_OUTCOME" in
      refreshed) exit 0 ;;
      *) echo "You are not authenticated."; exit 0 ;;
    esac ;;
  login)
    echo $$ > "$record/pid"
    case "$FAKE_OUTCOME" in
      login-ok) exit 0 ;;
      login-fails) exit 2 ;;
      login-killed) kill -9 $$ ;;
      login-hang) /bin/sleep 60 & echo $! > "$record/grandchild"; wait ;;
    esac ;;
esac
exit 64
)sh";

class GrokRecovery : public RecoveryTree {
protected:
    GrokRecovery() : RecoveryTree("agents/grok-build/grok", kFakeGrok, "agent-runtimes/grok-build/home") {}

    const fs::path& grok() const { return program_; }
    const fs::path& home() const { return folder_; }
    // The runs in the order they happened, as arguments, a bar and the folder, since the script
    // appends to its file. A missing file means that nothing ran and gives an empty list.
    std::vector<std::string> runs() const
    {
        std::vector<std::string> lines;
        std::istringstream text(fs::exists(root_ / "record/runs") ? test_support::read_file(root_ / "record/runs")
                                                                  : std::string());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // The command carries the arguments of an agent session. The recovery uses its program but not
    // those arguments: the recorded runs show a bare "models" or "login".
    core::Result<bool, AgentClientError> recover(const std::string& outcome, const AgentClientError& error,
                                                 std::stop_token stop = {})
    {
        const EnvironmentMap environment = {{"PATH", "/usr/bin:/bin"},
                                            {"GROK_HOME", home().string()},
                                            {"FAKE_RECORD", record().string()},
                                            {"FAKE_OUTCOME", outcome}};
        const AcpProcessCommand command(grok().string(), {"--sandbox", "talvaro", "acp"});
        return (*recover_auth(command, environment, AgentProductName::GrokBuild, log_))(error, std::move(stop));
    }
};

TEST_F(GrokRecovery, ARefreshedSignInRunsNoLogin)
{
    const auto answer = recover("refreshed", {AgentClientErrorCode::AuthRequired, "expired"});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(*answer);
    // A single entry: the probe was enough, and its success already counts as a recovered sign-in.
    EXPECT_EQ(runs(), std::vector<std::string>{"models|" + home().string()});
    EXPECT_FALSE(log_->contains("grok:auth-login:start"));
}

TEST_F(GrokRecovery, ASignedOutRefreshRunsTheLoginInTheGrokHome)
{
    const auto answer = recover("login-ok", {AgentClientErrorCode::AuthRequired, "expired"});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(*answer);
    // The order matters: the probe runs first and the login follows only because the probe
    // reported a lost sign-in. Both run in the Grok home.
    EXPECT_EQ(runs(), (std::vector<std::string>{"models|" + home().string(), "login|" + home().string()}));
    EXPECT_TRUE(log_->contains("grok:auth-login:start"));
    EXPECT_TRUE(log_->contains("grok:auth-login:ok"));
}

TEST_F(GrokRecovery, NamesEachFailedLogin)
{
    struct Case {
        std::string outcome;
        std::string message;
    };
    const Case cases[] = {
        {"login-fails", "Grok login failed: Grok login exited with code 2"},
        {"login-killed", "Grok login failed: Grok login exited with code unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        // The cases share one log, so without this the failure record of the first would satisfy
        // the check of the second.
        log_->clear();
        const auto answer = recover(c.outcome, {AgentClientErrorCode::AuthRequired, "expired"});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), c.message);
        EXPECT_EQ(answer.error().code(), AgentClientErrorCode::UnavailableRuntime);
        EXPECT_TRUE(log_->contains("grok:auth-login:fail"));
    }
}

TEST_F(GrokRecovery, RunsNothingForAnotherFailure)
{
    const auto answer = recover("login-ok", {AgentClientErrorCode::StreamFailure, "Stream failed"});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    // Not even the "models" probe runs when the failure is not about authentication.
    EXPECT_TRUE(runs().empty());
}

TEST_F(GrokRecovery, AStopEndsTheLoginWithItsWholeGroupAndAnswersCancelled)
{
    std::stop_source stop;
    std::optional<core::Result<bool, AgentClientError>> answer;
    std::thread recovering([&] {
        // "login-hang" first answers the probe as signed out, so the recovery is inside the login
        // when the process numbers appear.
        answer = recover("login-hang", {AgentClientErrorCode::AuthRequired, "expired"}, stop.get_token());
    });
    // The whole line, not just the file the shell makes before it writes.
    ASSERT_TRUE(
        test_support::eventually([&] { return test_support::read_file(root_ / "record/grandchild").ends_with('\n'); }));
    const pid_t child = std::stoi(test_support::read_file(root_ / "record/pid"));
    const pid_t grandchild = std::stoi(test_support::read_file(root_ / "record/grandchild"));
    stop.request_stop();
    recovering.join();
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_EQ(answer->error().message(), kSignInCancelledMessage);
    // As for Claude, the login is gone when the answer arrives, while its orphaned child may take
    // a moment longer.
    EXPECT_FALSE(test_support::process_alive(child));
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(grandchild); }));
}

}  // namespace
}  // namespace talvaro::agent_runtimes::agent_auth_recovery
