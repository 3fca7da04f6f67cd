/*
 * Finds the sign-in address in a child's standard error, has it opened and then waits for the
 * child to finish. run_codex_login spawns the child and lends it to login_with_browser, which
 * moves the error stream into a LoginOutputReader. That one reader serves both the bounded search
 * and the unbounded drain, so bytes buffered beyond the address line are not lost between them.
 * The exit status is judged only after the stream has ended.
 */
#include "agent_runtimes/codex/codex_browser_login.hpp"

#include "agent_runtimes/codex/codex_auth.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace talvaro::agent_runtimes::codex {
namespace {

bool is_control(char32_t c)
{
    // A plain space (0x20) passes this test; the caller checks white space separately.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

IoError read_failure(int error_number)
{
    return IoError::from_errno(error_number, "read Codex output: " + core::os_error_text(error_number));
}

}  // namespace

std::optional<std::string> parse_codex_login_url(std::string_view line)
{
    if (!core::is_valid_utf8(line))
        return std::nullopt;
    const auto trimmed = core::trim_unicode_white_space(line);
    if (!trimmed.starts_with(kCodexLoginUrlPrefix))
        return std::nullopt;
    // Stepping by the decoded length tests whole characters: U+009F, stored as C2 9F, is seen as
    // one control character and not as two bytes.
    for (std::size_t index = 0; index < trimmed.size();) {
        const auto [c, length] = core::decode_scalar(trimmed, index);
        if (core::is_unicode_white_space(c) || is_control(c))
            return std::nullopt;
        index += length;
    }
    return std::string(trimmed);
}

// Buffered lines are served before the deadline is looked at, so a line already read is returned
// even when the time is up. A read may bring part of a line or several lines; the loop goes on
// until it has one result to give.
LoginOutputReader::Next LoginOutputReader::next_line(core::Deadline deadline)
{
    for (;;) {
        if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
            // While skipping, the bytes before the newline are the tail of a dropped line, so an
            // empty string stands in for them. Erasing the newline as well lets the next line
            // start normally.
            std::string line = skipping_ ? std::string() : buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            skipping_ = false;
            return line;
        }
        // Checked before another read, this keeps the buffer to at most 65,536 + 8,192 = 73,728
        // bytes. Further blocks of the same over-long line are dropped without returning again.
        if (buffer_.size() > kMaxLineBytes) {
            buffer_.clear();
            if (!skipping_) {
                skipping_ = true;
                return std::string();
            }
        }
        if (eof_) {
            if (buffer_.empty() || skipping_) {
                buffer_.clear();
                return End{};
            }
            // Output that ends without a newline still yields its last line; the exchange empties
            // the buffer, so the next call returns End.
            return std::exchange(buffer_, std::string());
        }

        int timeout_ms = -1;
        if (!deadline.is_never()) {
            // Rounding up makes a remaining 0.4 ms count as 1 ms; rounding down would report a
            // timeout before the deadline.
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
            if (remaining.count() <= 0)
                return TimedOut{};
            // The cap keeps the value within int. With 90 seconds left, poll waits up to 60 and
            // the loop then computes the rest.
            timeout_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), 60'000));
        }
        pollfd watched{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Failed{errno};
        }
        if (ready == 0)
            continue;  // the deadline is looked at again above

        char block[kBlockBytes];
        const ssize_t count = ::read(fd_.get(), block, sizeof block);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Failed{errno};
        }
        if (count == 0)
            eof_ = true;
        else
            buffer_.append(block, static_cast<std::size_t>(count));
    }
}

core::Result<std::string, IoError> wait_for_login_url(LoginOutputReader& output, std::chrono::milliseconds limit)
{
    // One deadline covers the whole search, so a child that keeps printing other lines cannot
    // extend the limit.
    const auto deadline = core::Deadline::after(limit);
    for (;;) {
        auto next = output.next_line(deadline);
        if (auto* line = std::get_if<std::string>(&next)) {
            if (auto url = parse_codex_login_url(*line))
                return *std::move(url);
            continue;
        }
        if (std::holds_alternative<LoginOutputReader::End>(next))
            return std::unexpected(IoError{std::errc::io_error, std::string(kCodexLoginEndedEarly)});
        if (std::holds_alternative<LoginOutputReader::TimedOut>(next))
            return std::unexpected(IoError{std::errc::timed_out, std::string(kCodexLoginUrlMissing)});
        return std::unexpected(read_failure(std::get<LoginOutputReader::Failed>(next).error_number));
    }
}

core::Result<void, IoError> open_login_url(const platform::UrlOpener& opener, std::string_view url)
{
    if (!opener.open(url))
        return std::unexpected(IoError{std::errc::io_error, std::string(kCodexBrowserOpenFailed)});
    return {};
}

core::Result<void, IoError> login_with_browser(core::ChildProcess& child, const platform::UrlOpener& opener,
                                               std::chrono::milliseconds url_limit)
{
    LoginOutputReader output(child.take_stderr());
    const auto url = TRY(wait_for_login_url(output, url_limit));
    TRY(open_login_url(opener, url));
    // Codex keeps writing while it waits for the browser's answer; reading on keeps its pipe from
    // filling and blocking it.
    for (;;) {
        // Without a deadline TimedOut cannot occur, which leaves lines to drop, End and Failed.
        const auto next = output.next_line(core::Deadline::never());
        if (std::holds_alternative<LoginOutputReader::End>(next))
            break;
        if (const auto* failed = std::get_if<LoginOutputReader::Failed>(&next))
            return std::unexpected(read_failure(failed->error_number));
    }
    return settle_codex_auth(child.wait());
}

core::Result<void, IoError> run_codex_login(const std::filesystem::path& codex_executable,
                                            const std::optional<EnvironmentMap>& environment,
                                            const platform::UrlOpener& opener, std::chrono::milliseconds url_limit,
                                            const CodexSystemPaths& system)
{
    auto command = TRY(sandboxed_auth_command(codex_executable, environment, system));
    command.args.emplace_back("login");
    command.pipe_stdin = false;
    command.pipe_stdout = false;
    // login_with_browser takes this pipe from the child, so standard error has to be captured.
    command.pipe_stderr = true;
    auto child = core::ChildProcess::spawn(command);
    if (!child)
        return std::unexpected(IoError::from(child.error()));
    return login_with_browser(*child, opener, url_limit);
}

}  // namespace talvaro::agent_runtimes::codex
