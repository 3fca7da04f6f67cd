#pragma once

// The Codex browser sign-in: the sandboxed Codex "login" prints the provider's sign-in address on
// its standard error; the first line that is such an address, and nothing else, is handed to the
// Host's browser, then Codex is left to finish the sign-in and judged by its exit.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/acp/io_error.hpp"
#include "agent_runtimes/codex/codex_sandbox_configuration.hpp"
#include "core/file.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/timer.hpp"
#include "platform/url_opener/url_opener.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::agent_runtimes::codex {

// The https scheme, the Codex provider's sign-in host and its authorization path.
inline constexpr std::string_view kCodexLoginUrlPrefix = "https://auth.openai.com/oauth/authorize?";
static_assert(kCodexLoginUrlPrefix.size() == 40);

// How long Codex has, from the start of reading its output, to print the sign-in address.
inline constexpr std::chrono::milliseconds kCodexLoginUrlLimit = std::chrono::seconds(30);

inline constexpr std::string_view kCodexLoginEndedEarly = "Codex login ended before providing its browser login URL";
inline constexpr std::string_view kCodexLoginUrlMissing = "Codex did not provide its browser login URL";
inline constexpr std::string_view kCodexBrowserOpenFailed = "Could not open the browser for Codex login";

// The line without Unicode white space at either end, when it is valid UTF-8, begins with
// kCodexLoginUrlPrefix and holds no white space or control character (U+0000-U+001F,
// U+007F-U+009F) anywhere; else nothing.
std::optional<std::string> parse_codex_login_url(std::string_view line);

// A child's output read line by line ("\n" ends a line and is not part of it), each read bounded
// by a deadline. Reads in blocks of 8192 bytes; a line longer than kMaxLineBytes comes back as
// an empty line, its bytes dropped, since no address is that long.
class LoginOutputReader {
public:
    static constexpr std::size_t kBlockBytes = 8192;
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    struct End {};
    struct TimedOut {};
    struct Failed {
        int error_number = 0;
    };
    using Next = std::variant<std::string, End, TimedOut, Failed>;

    explicit LoginOutputReader(core::UniqueFd fd) : fd_(std::move(fd)) {}

    Next next_line(core::Deadline deadline);

private:
    core::UniqueFd fd_;
    std::string buffer_;
    bool eof_ = false;
    bool skipping_ = false;  // inside an over-long line, up to its "\n"
};

// The first line parse_codex_login_url accepts within `limit` from now; other lines are skipped.
// Fails with kCodexLoginEndedEarly when the output ends first, kCodexLoginUrlMissing when the
// limit passes, or the read failure.
core::Result<std::string, IoError> wait_for_login_url(LoginOutputReader& output, std::chrono::milliseconds limit);

// Hands the address to the opener; any failure of it is kCodexBrowserOpenFailed.
core::Result<void, IoError> open_login_url(const platform::UrlOpener& opener, std::string_view url);

// Over the started login child: waits for the address, opens it, then reads and drops the rest of
// its standard error to its end and judges its exit with settle_codex_auth. The drain and the exit
// wait are not bounded here.
core::Result<void, IoError> login_with_browser(core::ChildProcess& child, const platform::UrlOpener& opener,
                                               std::chrono::milliseconds url_limit = kCodexLoginUrlLimit);

// The browser sign-in, start to end, on the calling (worker) thread: the sandboxed auth command
// with "login" appended, standard input and output on the null device, standard error read by
// login_with_browser. A child the flow gives up on is killed with its process group.
core::Result<void, IoError> run_codex_login(const std::filesystem::path& codex_executable,
                                            const std::optional<EnvironmentMap>& environment,
                                            const platform::UrlOpener& opener,
                                            std::chrono::milliseconds url_limit = kCodexLoginUrlLimit,
                                            const CodexSystemPaths& system = {});

}  // namespace talvaro::agent_runtimes::codex
