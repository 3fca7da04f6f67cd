#include "agent_runtimes/codex/codex_browser_login.hpp"
#include "platform/testing/recording_url_opener.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::codex::codex_browser_login_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::RecordingUrlOpener;

constexpr std::string_view kUrl = "https://auth.openai.com/oauth/authorize?response_type=code&client_id=app_x"
                                  "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&state=abc";

TEST(ParseCodexLoginUrl, AcceptsOnlyAWholeAddressOfTheSignInHost)
{
    const std::string url(kUrl);
    struct Case {
        std::string name;
        std::string line;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"the address", url, url},
        {"surrounded by spaces and a carriage return", "  " + url + " \r", url},
        {"surrounded by Unicode white space", "\u3000\t" + url + "\u00a0", url},
        {"the bare prefix", "https://auth.openai.com/oauth/authorize?", "https://auth.openai.com/oauth/authorize?"},
        {"followed by a space and more text", url + " and more", std::nullopt},
        {"with a tab inside", "https://auth.openai.com/oauth/authorize?a=1\tb", std::nullopt},
        {"with a no-break space inside", "https://auth.openai.com/oauth/authorize?a=1\u00a0b", std::nullopt},
        {"with a control character inside", "https://auth.openai.com/oauth/authorize?a=\x1b[0m", std::nullopt},
        {"with a C1 control inside", "https://auth.openai.com/oauth/authorize?a=\u0085b", std::nullopt},
        {"with a C1 control at the end, trimmed as white space", url + "\u0085", url},
        {"with U+0080 inside", "https://auth.openai.com/oauth/authorize?a=\u0080", std::nullopt},
        {"with DEL inside", "https://auth.openai.com/oauth/authorize?a=\x7f", std::nullopt},
        {"after other text", "Open " + url, std::nullopt},
        {"another host sharing the start", "https://auth.openai.com.example.test/oauth/authorize?a=1", std::nullopt},
        {"plain http", "http://auth.openai.com/oauth/authorize?a=1", std::nullopt},
        {"upper-case scheme", "HTTPS://auth.openai.com/oauth/authorize?a=1", std::nullopt},
        {"another path", "https://auth.openai.com/oauth/token?a=1", std::nullopt},
        {"shorter than the prefix", "https://auth.openai.com/oauth/authorize", std::nullopt},
        {"invalid UTF-8", "https://auth.openai.com/oauth/authorize?a=\xff", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_codex_login_url(c.line), c.address);
    }
}

TEST(OpenLoginUrl, HandsTheAddressOnAndNamesAnyFailureOfTheOpener)
{
    const RecordingUrlOpener opener;
    EXPECT_TRUE(open_login_url(opener, kUrl).has_value());
    EXPECT_EQ(opener.opened(), std::vector<std::string>{std::string(kUrl)});

    const RecordingUrlOpener failing("No application is registered as handling this file");
    const auto opened = open_login_url(failing, kUrl);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().display(), "Could not open the browser for Codex login");
}

// A stand-in for the Codex executable: it refuses any other argument vector than the sandbox
// wrapper's with "login" appended, records its process id, then runs the case's body.
class CodexLogin : public ::testing::Test {
protected:
    CodexLogin() { fs::create_directories(home_); }
    void write_codex(std::string_view body)
    {
        test_support::write_file(
            codex_,
            "#!/bin/sh\n"
            "URL='" +
                std::string(kUrl) +
                "'\n"
                "[ $# -eq 14 ] && [ \"$1\" = sandbox ] && [ \"${12}\" = -- ] && [ \"${13}\" = \"$0\" ] &&\n"
                "  [ \"${14}\" = login ] && [ \"$(pwd -P)\" = \"$CODEX_HOME\" ] || { echo \"bad call: $*\" >&2; exit "
                "9; }\n"
                "echo $$ > '" +
                (root_ / "pid").string() + "'\n" + std::string(body) + "\n");
        fs::permissions(codex_, fs::perms::owner_all);
    }
    core::Result<void, IoError> login(const RecordingUrlOpener& opener, std::chrono::milliseconds limit = 10s)
    {
        return run_codex_login(codex_, EnvironmentMap{{"CODEX_HOME", home_.string()}}, opener, limit, system_);
    }
    std::optional<pid_t> recorded_pid() const
    {
        const auto text = test_support::read_file(root_ / "pid");
        if (text.empty())
            return std::nullopt;
        return static_cast<pid_t>(std::stol(text));
    }

    test_support::TempDir dir_{"codex-login"};
    fs::path root_ = fs::canonical(dir_.path());
    fs::path home_ = root_ / "agent-runtimes/codex/home";
    fs::path codex_ = root_ / "codex";
    CodexSystemPaths system_{root_ / "etc/codex/config.toml"};
};

TEST_F(CodexLogin, FindsTheAddressInTheOutputAndJudgesTheExit)
{
    const std::string url(kUrl);
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> error;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"junk lines, then the address with white space around it",
         "echo 'Starting local login server on http://localhost:1455.' >&2\n"
         "echo 'If your browser did not open, navigate to this URL to authenticate:' >&2\n"
         "echo >&2\nprintf '   %s  \\r\\n' \"$URL\" >&2\necho 'Successfully logged in' >&2\nexit 0",
         std::nullopt,
         {url}},
        {"only the first address is opened", "echo \"$URL\" >&2\necho \"${URL}x\" >&2\nexit 0", std::nullopt, {url}},
        {"the address without a final line feed", "printf '%s' \"$URL\" >&2\nexit 0", std::nullopt, {url}},
        {"invalid bytes before the address",
         "printf '\\377\\376 junk\\n' >&2\necho \"$URL\" >&2\nexit 0",
         std::nullopt,
         {url}},
        {"an over-long line before the address",
         "printf '%s' \"$URL\" >&2\nhead -c 100000 /dev/zero | tr '\\0' a >&2\necho >&2\necho \"$URL\" >&2\nexit 0",
         std::nullopt,
         {url}},
        {"a long output after the address is read to its end",
         "echo \"$URL\" >&2\nyes 'waiting for the browser' | head -n 20000 >&2\nexit 0",
         std::nullopt,
         {url}},
        {"exits non-zero after the address", "echo \"$URL\" >&2\nexit 5", "Codex auth exited with code 5", {url}},
        {"killed after the address", "echo \"$URL\" >&2\nkill -9 $$", "Codex auth exited with code unknown", {url}},
        {"the address followed by more text is none",
         "echo \"$URL and more\" >&2\nexit 0",
         "Codex login ended before providing its browser login URL",
         {}},
        {"the address on standard output is not read",
         "echo \"$URL\"\nexit 0",
         "Codex login ended before providing its browser login URL",
         {}},
        {"ends without an address",
         "echo 'Error: not logged in' >&2\nexit 1",
         "Codex login ended before providing its browser login URL",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_codex(c.body);
        const RecordingUrlOpener opener;
        const auto result = login(opener);
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << result.error().display();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().display(), *c.error);
        }
        EXPECT_EQ(opener.opened(), c.opened);
    }
}

TEST_F(CodexLogin, GivesUpWhenNoAddressComesWithinTheLimitAndStopsCodex)
{
    write_codex("echo 'Starting local login server' >&2\nsleep 30");
    const RecordingUrlOpener opener;
    const auto started = std::chrono::steady_clock::now();
    const auto result = login(opener, 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "Codex did not provide its browser login URL");
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 10s);
    EXPECT_TRUE(opener.opened().empty());
    const auto pid = recorded_pid();
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(*pid); }));
}

TEST_F(CodexLogin, AnOpenerThatFailsEndsTheSignInAndStopsCodex)
{
    write_codex("echo \"$URL\" >&2\nsleep 30");
    const RecordingUrlOpener opener("launch failed");
    const auto result = login(opener);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "Could not open the browser for Codex login");
    EXPECT_EQ(opener.opened(), std::vector<std::string>{std::string(kUrl)});
    const auto pid = recorded_pid();
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::process_alive(*pid); }));
}

TEST_F(CodexLogin, RefusesToStartWithConfigurationInTheHomeOrAProgramThatCannotRun)
{
    const RecordingUrlOpener opener;
    test_support::write_file(home_ / "config.toml", "");
    write_codex("echo \"$URL\" >&2");
    const auto refused = login(opener);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "Codex sandbox startup cannot load external configuration or execution rules: " +
                  (home_ / "config.toml").string());
    fs::remove(home_ / "config.toml");

    fs::remove(codex_);
    const auto missing = login(opener);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().display().find("No such file or directory"), std::string::npos)
        << missing.error().display();
    EXPECT_TRUE(opener.opened().empty());
}

TEST(WaitForLoginUrl, ReadsFromAnyPipeWithinItsLimit)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    core::UniqueFd write_end(fds[1]);
    LoginOutputReader output{core::UniqueFd(fds[0])};
    const std::string lines = "noise\n" + std::string(kUrl) + "\nafter\n";
    ASSERT_TRUE(core::write_all(write_end.get(), lines).has_value());
    const auto url = wait_for_login_url(output, 1s);
    ASSERT_TRUE(url.has_value()) << url.error().display();
    EXPECT_EQ(*url, kUrl);
    // The next wait sees "after", then nothing more within its limit.
    const auto none = wait_for_login_url(output, 50ms);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().display(), "Codex did not provide its browser login URL");
    write_end.reset();
    const auto ended = wait_for_login_url(output, 1s);
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().display(), "Codex login ended before providing its browser login URL");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::codex::codex_browser_login_test
