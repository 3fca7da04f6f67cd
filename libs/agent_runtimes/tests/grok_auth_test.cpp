/*
 * Checks how a Grok sign-in is read, refreshed and renewed, partly by running a fake `grok`
 * program steered through environment variables. Login output goes line by line into shared parts,
 * and a handler gets the prompt once both an address and a code are known. The refresh tests run
 * `models`, then compare the answer with the fake's record of its runs and with the captured log.
 * The recovery test joins the two: a refresh comes first, and a login follows where the refresh
 * did not help. Tests that touch saved tokens write `auth.json` into the fixture's home and expect
 * its contents never to reach the log.
 */
#include "agent_runtimes/grok/detail/grok_auth_recovery.hpp"
#include "agent_runtimes/grok/detail/grok_token_diagnostics.hpp"
#include "agent_runtimes/grok/grok_auth_login.hpp"
#include "agent_runtimes/grok/grok_auth_refresh.hpp"
#include "core/process.hpp"
#include "grok_test_support.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/environment_variable.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace talvaro::agent_runtimes::grok_test {
namespace {

using namespace grok;
using agent_client::AcpProcessCommand;
using agent_client::EnvironmentMap;
using agent_client::GrokAuthRefresh;
using agent_client::SavedTokenExpiry;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

// Used wherever a test needs a runnable command. The recorded runs begin with `models` or `login`,
// not with these launch arguments.
const AcpProcessCommand kFakeGrok(FAKE_GROK_PATH, {"--sandbox", "talvaro"});

TEST(GrokDeviceCode, IsFourLettersOrDigitsAHyphenAndFourMore)
{
    struct Case {
        std::string_view word;
        bool code;
    };
    // The near misses each break one rule. "ABC-12345" has the right length of nine but its hyphen
    // comes too early, and "ABCD--234" has a hyphen in the right place but a second one where a
    // letter or digit must stand.
    constexpr Case cases[] = {
        {"ABCD-1234", true},   {"0000-ZZZZ", true},  {"abcd-1234", false}, {"ABCD1234", false},
        {"ABCD-12345", false}, {"ABC-12345", false}, {"ABCD-12_4", false}, {"ABCD--234", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_device_code(c.word), c.code) << c.word;
}

TEST(GrokTerminalPunctuation, IsTrimmedFromBothEndsButNotTheFullStop)
{
    EXPECT_EQ(trim_terminal_punctuation("(ABCD-1234)"), "ABCD-1234");
    EXPECT_EQ(trim_terminal_punctuation("<\"[https://x]\">,"), "https://x");
    // The literal is split because a hex escape takes every hex digit that follows: "\x1bABCD"
    // would be read as one oversized character.
    EXPECT_EQ(trim_terminal_punctuation("\x1b"
                                        "ABCD-1234\x7f"),
              "ABCD-1234");
    // The full stop stays, so a code that ends a sentence is not recognised as a code; the prompt
    // cases below depend on this.
    EXPECT_EQ(trim_terminal_punctuation("ABCD-1234."), "ABCD-1234.");
    EXPECT_EQ(trim_terminal_punctuation("()"), "");
}

// Collects what the handler was given. The mutex is there because two reader threads may call the
// handler at once; the tests read `seen` without it, after those threads have been joined.
struct Prompts {
    std::mutex mutex;
    std::vector<GrokDeviceLoginPrompt> seen;
    // The returned handler holds a plain pointer to this object, so the object must outlive every
    // call of it.
    GrokPromptHandler handler()
    {
        return [this](const GrokDeviceLoginPrompt& prompt) {
            std::lock_guard lock(mutex);
            seen.push_back(prompt);
        };
    }
};

// Each case feeds its lines through one set of parts and then adds a late line that holds both an
// address and a code. A finished prompt must ignore the late line, and an unfinished one must be
// completed by it, so exactly one report is seen either way.
TEST(GrokDevicePrompt, TakesEachPieceOnceAndReportsOnce)
{
    struct Case {
        std::string_view name;
        std::vector<std::string_view> lines;
        std::optional<GrokDeviceLoginPrompt> prompt;
    };
    // In the case "later pieces replace nothing", the first line fixes a.test, the second adds
    // only WXYZ-0000 because the address is taken, and the report goes out there; QRST-1111 then
    // comes too late. The bytes c2 a0 are a non-breaking space in UTF-8, and the literal breaks
    // after them so that "ABCD" is not read as part of the escape.
    const Case cases[] = {
        {"address and code on one line",
         {"Visit https://x.test/d?c=1 and enter (ABCD-1234)"},
         GrokDeviceLoginPrompt{"https://x.test/d?c=1", "ABCD-1234"}},
        {"a bare https:// is an address", {"https:// ABCD-1234"}, GrokDeviceLoginPrompt{"https://", "ABCD-1234"}},
        {"plain http is no address", {"http://x.test ABCD-1234"}, std::nullopt},
        {"a code with a full stop is no code", {"https://x.test ABCD-1234."}, std::nullopt},
        {"later pieces replace nothing",
         {"https://a.test", "https://b.test WXYZ-0000", "QRST-1111"},
         GrokDeviceLoginPrompt{"https://a.test", "WXYZ-0000"}},
        {"tabs and non-breaking spaces split words",
         {"go\thttps://x.test\xc2\xa0"
          "ABCD-1234"},
         GrokDeviceLoginPrompt{"https://x.test", "ABCD-1234"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prompts prompts;
        SharedDevicePromptParts parts;
        for (const auto line : c.lines)
            update_device_prompt(line, parts, prompts.handler());
        update_device_prompt("https://late.test LATE-0000", parts, prompts.handler());
        if (c.prompt) {
            ASSERT_EQ(prompts.seen.size(), 1u);
            EXPECT_EQ(prompts.seen[0], *c.prompt);
        } else {
            EXPECT_EQ(prompts.seen.size(), 1u) << "only the late line completes it";
        }
    }
}

TEST(GrokDeviceLogin, ThePromptReachesTheHandlerOnceAcrossBothStreams)
{
    // Repeated because the two reader threads can interleave differently on each run.
    for (int round = 0; round < 3; ++round) {
        core::SpawnOptions options;
        options.program = FAKE_GROK_PATH;
        options.args = {"login", "--device-auth"};
        // The fake prints its later codes only once the prompt was handed over.
        const test_support::TempDir marks;
        // The directory is new in each round, so the marker file cannot be left over from the
        // round before.
        const auto prompted = marks.path() / "prompted";
        options.environment = std::map<std::string, std::string>{{"FAKE_GROK_PROMPTED", prompted.string()}};
        options.pipe_stdin = false;
        auto child = core::ChildProcess::spawn(options).value();
        auto parts = std::make_shared<SharedDevicePromptParts>();
        auto prompts = std::make_shared<Prompts>();
        // The prompt is recorded before the marker is written, since the marker is what lets the
        // fake go on to its later codes. The lambda owns a share of `prompts`, which keeps the
        // pointer inside `handler()` valid.
        auto handler = std::make_shared<const GrokPromptHandler>([prompts, prompted](const auto& prompt) {
            prompts->handler()(prompt);
            write_file(prompted, "");
        });
        {
            // Both pipes are read at the same time, so the child cannot stall on a full one. The
            // threads join at the end of this block, which means that all output has been handled
            // before the exit status and `seen` are looked at.
            std::jthread out(read_device_login_output, child.take_stdout(), parts, handler);
            std::jthread err(read_device_login_output, child.take_stderr(), parts, handler);
        }
        EXPECT_TRUE(child.wait().success());
        ASSERT_EQ(prompts->seen.size(), 1u);
        EXPECT_EQ(prompts->seen[0], (GrokDeviceLoginPrompt{"https://accounts.x.test/device?flow=1", "ABCD-1234"}));
        EXPECT_TRUE(parts->snapshot().reported);
    }
}

TEST(GrokLoginOffer, NeedsTheCommandAndNoBrowserSwitch)
{
    {
        // Cleared first so that a NO_BROWSER set on the developer's machine cannot change the
        // results.
        test_support::ScopedEnvironmentVariable unset("NO_BROWSER", std::nullopt);
        EXPECT_FALSE(can_run_grok_login(std::nullopt, std::nullopt));
        EXPECT_TRUE(can_run_grok_login(kFakeGrok, std::nullopt));
        EXPECT_TRUE(can_run_grok_login(kFakeGrok, EnvironmentMap{{"HOME", "/h"}}));
        // The presence of the variable counts, not its value: an empty NO_BROWSER still rules the
        // login out. With no environment given, as in the last check, the process's own
        // environment decides.
        EXPECT_FALSE(can_run_grok_login(kFakeGrok, EnvironmentMap{{"NO_BROWSER", ""}}));
    }
    test_support::ScopedEnvironmentVariable empty("NO_BROWSER", "");
    EXPECT_FALSE(can_run_grok_login(kFakeGrok, std::nullopt));
}

// The sentence is matched against a whole line with the blanks around it removed, and it outranks
// the exit code: it means signed out after exit 0 as well as after exit 1. An exclamation mark in
// place of the full stop is enough to make it ordinary output.
TEST(GrokRefreshClassification, OnlyGroksOwnWordsMeanSignedOut)
{
    const core::ExitStatus zero{0, std::nullopt, false};
    const core::ExitStatus one{1, std::nullopt, false};
    // A process ended by a signal has no exit code, which the failure text renders as "None". The
    // byte ff given with it below is not valid UTF-8, so classification has to cope with output
    // that is not text.
    const core::ExitStatus killed{std::nullopt, 9, false};
    EXPECT_EQ(classify(zero, "grok-4\n"), GrokAuthRefreshOutcome::ok());
    EXPECT_EQ(classify(zero, "x\n \t You are not authenticated. \r\n"), GrokAuthRefreshOutcome::signed_out());
    EXPECT_EQ(classify(one, "You are not authenticated."), GrokAuthRefreshOutcome::signed_out());
    EXPECT_EQ(classify(zero, "You are not authenticated!"), GrokAuthRefreshOutcome::ok());
    EXPECT_EQ(classify(one, ""), GrokAuthRefreshOutcome::failed("exit code Some(1)"));
    EXPECT_EQ(classify(killed, "\xff"), GrokAuthRefreshOutcome::failed("exit code None"));
}

// Adds the fake's two report files to the home fixture: `runs` gets a line for each run, and `pid`
// gets the process id that the time limit test looks up.
class GrokRefresh : public GrokHomeTest {
protected:
    GrokRefresh()
    {
        environment_["FAKE_GROK_RECORD"] = (root_ / "runs").string();
        environment_["FAKE_GROK_PID"] = (root_ / "pid").string();
    }
    // Works on a copy, so a mode chosen for one case does not leak into the next.
    EnvironmentMap with_mode(std::string_view mode) const
    {
        auto environment = environment_;
        environment["FAKE_GROK_MODE"] = std::string(mode);
        return environment;
    }
    std::string runs() const { return read_file(root_ / "runs"); }

    logging::CapturingMainLog log_;
};

// A failed refresh is an ordinary answer, NotRefreshed, with its reason in the log. Being signed
// out is the one outcome here that comes back as an error, because the user has to act on it.
TEST_F(GrokRefresh, AnswersRefreshedNotRefreshedOrTheSignInError)
{
    struct Case {
        std::string_view mode;
        std::optional<GrokAuthRefresh> answer;  // nothing: the signed-out error
        std::string_view record;
        std::optional<std::string_view> reason;
    };
    const Case cases[] = {
        {"ok", GrokAuthRefresh::Refreshed, "grok:auth-refresh:ok", std::nullopt},
        {"signed-out", std::nullopt, "grok:auth-refresh:signed-out", std::nullopt},
        {"signed-out-failing", std::nullopt, "grok:auth-refresh:signed-out", std::nullopt},
        {"fail", GrokAuthRefresh::NotRefreshed, "grok:auth-refresh:fail", "exit code Some(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The log and the run record are emptied for each case; otherwise the exact run text and
        // the count of two expiry records would add up across cases.
        log_.clear();
        fs::remove(root_ / "runs");
        const auto refreshed = refresh_grok_auth(kFakeGrok, with_mode(c.mode), log_);
        if (c.answer) {
            EXPECT_EQ(refreshed.value(), *c.answer);
        } else {
            ASSERT_FALSE(refreshed);
            EXPECT_EQ(refreshed.error().code(), agent_client::AgentClientErrorCode::AuthRequired);
            EXPECT_EQ(refreshed.error().message(), "Grok sign-in has expired. Sign in to Grok again.");
        }
        // Run with the one argument, in the Grok home.
        EXPECT_EQ(runs(), "models|" + home_.string() + "\n");
        const auto record = log_.find(c.record);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->meta["subsystem"], "acp");
        EXPECT_TRUE(record->meta["elapsedMs"].is_number_integer());
        // Outcomes without a reason are compared with JSON null.
        EXPECT_EQ(record->meta["reason"], c.reason ? json(std::string(*c.reason)) : json(nullptr));
        const auto expiry = log_.entries_with_message("grok:auth-token:expiry");
        // The saved token is looked at once before and once after the run, and this holds for the
        // failing modes too.
        ASSERT_EQ(expiry.size(), 2u);
        EXPECT_EQ(expiry[0].meta["phase"], "before-refresh");
        EXPECT_EQ(expiry[1].meta["phase"], "after-refresh");
    }
}

// Failing to start the program is treated like a failed run: the caller gets a value, not an
// error, and the cause appears only in the log.
TEST_F(GrokRefresh, AMissingExecutableIsNotRefreshed)
{
    const auto refreshed = refresh_grok_auth(AcpProcessCommand((root_ / "absent").string(), {}), environment_, log_);
    EXPECT_EQ(refreshed.value(), GrokAuthRefresh::NotRefreshed);
    EXPECT_EQ(log_.find("grok:auth-refresh:fail")->meta["reason"], "entity not found");
}

TEST_F(GrokRefresh, ASleepingGrokIsKilledAtTheTimeLimit)
{
    const auto started = std::chrono::steady_clock::now();
    const auto refreshed =
        refresh_grok_auth(kFakeGrok, with_mode("sleep"), log_, GrokAuthRefreshSettings{std::chrono::milliseconds(300)});
    // The limit is 300 ms; the bound of ten seconds leaves room for a slow machine while still
    // showing that the call did not wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(refreshed.value(), GrokAuthRefresh::NotRefreshed);
    EXPECT_EQ(log_.find("grok:auth-refresh:fail")->meta["reason"], "timed out");
    const auto pid = static_cast<pid_t>(std::stoi(read_file(root_ / "pid")));
    // Polled, because the process may take a moment to disappear after the call has returned.
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(pid); }));
}

// With an API key and no saved sign-in there is nothing to refresh, so the program is not started
// and not even an expiry record is logged.
TEST_F(GrokRefresh, AnApiKeyWithoutASavedSignInSkipsTheRefresh)
{
    auto environment = with_mode("ok");
    environment["XAI_API_KEY"] = "key";
    EXPECT_TRUE(api_key_without_saved_session(environment));
    EXPECT_EQ(refresh_grok_auth(kFakeGrok, environment, log_).value(), GrokAuthRefresh::NotRefreshed);
    EXPECT_EQ(runs(), "");
    EXPECT_TRUE(log_.entries().empty());

    environment["XAI_API_KEY"] = "";
    EXPECT_FALSE(api_key_without_saved_session(environment)) << "an empty key skips nothing";
    EXPECT_EQ(refresh_grok_auth(kFakeGrok, environment, log_).value(), GrokAuthRefresh::Refreshed);

    environment["XAI_API_KEY"] = "key";
    // The link points to a file that does not exist. A check that follows links would report no
    // file here, so the link itself has to be examined.
    fs::create_symlink(root_ / "gone", home_ / "auth.json");
    EXPECT_FALSE(api_key_without_saved_session(environment)) << "a dangling link is a saved sign-in";
    fs::remove(home_ / "auth.json");
    // Without GROK_HOME the answer is false even though the key is set and `auth.json` has just
    // been removed.
    environment.erase("GROK_HOME");
    EXPECT_FALSE(api_key_without_saved_session(environment));
}

// A token whose claims are `claims` (the signature part is not read).
std::string token(const json& claims)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const auto bytes = claims.dump();
    std::string encoded;
    // Holds the bits not yet written, in its lowest `bits` positions. Older bits are shifted out
    // of the top or masked off by `& 63`. For claims starting with {" the bytes are 7b and 22: the
    // first gives 011110 = 30, 'e', and leaves the two bits 11; the second makes 110010 = 50, 'y',
    // and leaves four.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            encoded += kAlphabet[(buffer >> bits) & 63];
        }
    }
    // Two or four bits may remain; they are moved to the top of a last group and filled up with
    // zeros. No '=' is added, as tokens of this form go without padding.
    if (bits > 0)
        encoded += kAlphabet[(buffer << (6 - bits)) & 63];
    return "eyJhbGciOiJub25lIn0." + encoded + ".c2lnbmF0dXJl";
}

TEST_F(GrokHomeTest, TokenExpiryIsReadFromTheClaimsOfEachMember)
{
    // Half a second after the expiry of member "a" and half a second before that of "b", so the
    // comparison has to get both the unit and the boundary right.
    const std::int64_t now_ms = 1'700'000'000'500;
    // Only "a" and "b" yield a token entry. The others are dropped without spoiling the result: a
    // negative and a fractional `exp`, a key with two parts, a key that is a number, a member that
    // is no object, a middle part that is not base64url, and claims without `exp`.
    const json auth = {
        {"a", {{"key", token({{"exp", 1'700'000'000}})}}},  // this very second: expired
        {"b", {{"key", token({{"exp", 1'700'000'001}})}}},
        {"c", {{"key", token({{"exp", -5}})}}},
        {"d", {{"key", token({{"exp", 1.5}})}}},
        {"e", {{"key", "only.two"}}},
        {"f", {{"key", 7}}},
        {"g", "not an object"},
        {"h", {{"key", "a.!!!.c"}}},
        {"i", {{"key", token({{"sub", "x"}})}}},
    };
    write_file(home_ / "auth.json", auth.dump());
    EXPECT_EQ(read_expiry(home_ / "auth.json", now_ms),
              (json{{"status", "observed"},
                    {"tokens",
                     json::array({{{"expiresAtUnixSeconds", 1'700'000'000}, {"expired", true}},
                                  {{"expiresAtUnixSeconds", 1'700'000'001}, {"expired", false}}})}}));

    struct Case {
        std::string_view name;
        std::optional<std::string> content;
        json observation;
    };
    // Brackets plus `kGrokAuthFileLimit - 2` blanks make exactly the limit, which is still read
    // and parsed as an empty array. One more blank makes the file too large, although its JSON is
    // just as valid.
    const Case cases[] = {
        {"an array", "[1, 2]", {{"status", "expiry-unavailable"}, {"tokens", json::array()}}},
        {"no file", std::nullopt, {{"status", "unavailable"}, {"ioErrorKind", "NotFound"}}},
        {"not JSON", "{", {{"status", "invalid-json"}}},
        {"at the size limit",
         "[" + std::string(kGrokAuthFileLimit - 2, ' ') + "]",
         {{"status", "expiry-unavailable"}, {"tokens", json::array()}}},
        {"over the size limit", "[" + std::string(kGrokAuthFileLimit - 1, ' ') + "]", {{"status", "file-too-large"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case so that "no file" does not find the file of the case before.
        fs::remove(home_ / "auth.json");
        if (c.content)
            write_file(home_ / "auth.json", *c.content);
        EXPECT_EQ(read_expiry(home_ / "auth.json", now_ms), c.observation);
    }
}

TEST_F(GrokHomeTest, TheExpiryRecordNeverHoldsATokenAndAnswersForTheCaller)
{
    logging::CapturingMainLog log;
    const auto expired = token({{"exp", 1}, {"secret", "claim-text"}});
    // This function takes no time argument, so the values must hold against the real clock: 1 lies
    // in 1970 and 4'000'000'000 in 2096.
    const auto fresh = token({{"exp", 4'000'000'000}});
    write_file(home_ / "auth.json", json{{"a", {{"key", expired}, {"refresh", "refresh-secret"}}}}.dump());
    EXPECT_EQ(log_saved_token_expiry(environment_, "before-prompt", "s1", log), SavedTokenExpiry::Expired);
    write_file(home_ / "auth.json", json{{"a", {{"key", expired}}}, {"b", {{"key", fresh}}}}.dump());
    // One token that is still valid outweighs an expired one next to it.
    EXPECT_EQ(log_saved_token_expiry(environment_, "before-refresh", std::nullopt, log), SavedTokenExpiry::NotExpired);
    write_file(home_ / "auth.json", "[]");
    EXPECT_EQ(log_saved_token_expiry(environment_, "after-refresh", std::nullopt, log), SavedTokenExpiry::Unknown);
    EXPECT_EQ(log_saved_token_expiry({}, "before-prompt", std::nullopt, log), SavedTokenExpiry::Unknown);

    const auto records = log.entries_with_message("grok:auth-token:expiry");
    // Every call leaves a record, including the one with an empty environment, where no home can
    // be found.
    ASSERT_EQ(records.size(), 4u);
    const auto& first = records[0];
    EXPECT_EQ(first.level, logging::LogLevel::Debug);
    EXPECT_EQ(first.meta["status"], "observed");
    EXPECT_EQ(first.meta["subsystem"], "acp");
    EXPECT_EQ(first.meta["name"], "grok-build/acp");
    EXPECT_EQ(first.meta["phase"], "before-prompt");
    EXPECT_EQ(first.meta["sessionId"], "s1");
    EXPECT_EQ(first.meta["credentialSource"], "saved-auth-file");
    EXPECT_EQ(first.meta["claimsVerified"], false);
    EXPECT_GT(first.meta["checkedAtUnixMs"].get<std::int64_t>(), 0);
    EXPECT_EQ(records[1].meta["sessionId"], nullptr);
    EXPECT_EQ(records[3].meta["status"], "home-not-configured");
    for (const auto& record : log.entries()) {
        const auto text = record.meta.dump();
        // Covers the whole tokens, another field of the same member, and a claim that would show
        // up only if the decoded claims were logged.
        for (const auto& secret : {expired, fresh, std::string("refresh-secret"), std::string("claim-text")})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

// Recovery counts as successful if either step succeeds. The order of the recorded runs proves
// that `models` comes first and that a login is not started after a successful refresh.
TEST_F(GrokRefresh, RecoveryRunsTheLoginOnlyWhenTheRefreshDidNotRenewTheSignIn)
{
    struct Case {
        std::string_view mode;
        std::string_view login_exit;
        std::string expected_runs;
        std::optional<std::string_view> error;
    };
    const auto home = home_.string();
    // The last two cases differ in how the login ends: code 2 is named in the message, while a
    // login that was killed has no code and is reported as "unknown".
    const Case cases[] = {
        {"ok", "0", "models|" + home + "\n", std::nullopt},
        {"signed-out", "0", "models|" + home + "\nlogin|" + home + "\n", std::nullopt},
        {"fail", "0", "models|" + home + "\nlogin|" + home + "\n", std::nullopt},
        {"fail", "2", "models|" + home + "\nlogin|" + home + "\n", "Grok login failed: Grok login exited with code 2"},
        {"login-killed", "0", "models|" + home + "\nlogin|" + home + "\n",
         "Grok login failed: Grok login exited with code unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::string(c.login_exit));
        log_.clear();
        fs::remove(root_ / "runs");
        auto environment = with_mode(c.mode);
        environment["FAKE_GROK_LOGIN_EXIT"] = std::string(c.login_exit);
        const auto recovered = recover_grok(kFakeGrok, environment, log_);
        EXPECT_EQ(runs(), c.expected_runs);
        if (!c.error) {
            EXPECT_EQ(recovered.value(), true);
        } else {
            ASSERT_FALSE(recovered);
            EXPECT_EQ(recovered.error().code(), agent_client::AgentClientErrorCode::UnavailableRuntime);
            EXPECT_EQ(recovered.error().message(), *c.error);
            EXPECT_TRUE(log_.contains("grok:auth-login:fail"));
        }
        const bool logged_in = c.expected_runs.find("login") != std::string::npos;
        EXPECT_EQ(log_.contains("grok:auth-login:start"), logged_in);
        EXPECT_EQ(log_.contains("grok:auth-login:ok"), logged_in && !c.error);
        if (logged_in) {
            // The whole object is compared, so any further field in the start record fails the
            // test.
            EXPECT_EQ(log_.find("grok:auth-login:start")->meta, (json{{"subsystem", "acp"}}));
        }
    }
}

}  // namespace
}  // namespace talvaro::agent_runtimes::grok_test
