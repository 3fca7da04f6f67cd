#include "agent_runtimes/host_tools/detail/login_shell_path.hpp"

#include "core/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>

namespace talvaro::agent_runtimes {

namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr std::chrono::milliseconds kPollInterval{20};
// A shell that ended may still have its answer in the pipe; it gets this long to be read.
constexpr std::chrono::milliseconds kEndedGrace{200};
// Start-up files that print without end must not take the application's memory.
constexpr std::size_t kMaxShellOutput = std::size_t{1024} * 1024;

std::atomic<std::uint64_t> marker_counter{0};

// Reads what the pipe holds now, or until more than the bound is held; false once it reached
// its end or failed.
bool read_available(int fd, std::string& buffer)
{
    char chunk[kChunkSize];
    while (buffer.size() <= kMaxShellOutput) {
        const auto count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            buffer.append(chunk, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
    return true;
}

}  // namespace

std::string unique_marker()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const auto sequence = marker_counter.fetch_add(1);
    return "__TALVARO_PATH_" + std::to_string(::getpid()) + "_" + std::to_string(nanoseconds) + "_" +
        std::to_string(sequence) + "__";
}

std::optional<std::string> between_markers(std::string_view bytes, std::string_view marker)
{
    const auto first = bytes.find(marker);
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto start = first + marker.size();
    const auto second = bytes.find(marker, start);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto answer = bytes.substr(start, second - start);
    if (answer.empty() || !core::is_valid_utf8(answer))
        return std::nullopt;
    return std::string(answer);
}

void terminate_process_group(core::ChildProcess& shell)
{
    shell.kill_group(SIGKILL);
    core::discard(shell.wait());  // the shell's end is all that matters here, not how it ended
}

LoginShellAnswer login_shell_path(core::TaskRunner& runner, const std::filesystem::path& shell,
                                  std::map<std::string, std::string> environment, std::chrono::milliseconds deadline,
                                  std::stop_token stop)
{
    const auto marker = unique_marker();
    environment["TALVARO_RESOLVING_ENVIRONMENT"] = "1";
    core::SpawnOptions options;
    options.program = shell.string();
    options.args = {"-i", "-l", "-c", "printf '%s%s%s' '" + marker + "' \"$PATH\" '" + marker + "'"};
    options.environment = std::move(environment);
    options.pipe_stdin = false;
    options.pipe_stderr = false;
    auto spawned = core::ChildProcess::spawn(options);
    if (!spawned)
        return {"shell-failed", std::nullopt};
    auto child = std::make_shared<core::ChildProcess>(std::move(*spawned));
    const auto deadline_at = std::chrono::steady_clock::now() + deadline;

    auto output = child->take_stdout();
    const int flags = ::fcntl(output.get(), F_GETFL);
    core::discard(::fcntl(output.get(), F_SETFL, flags | O_NONBLOCK));  // a blocking pipe only slows the poll
    bool open = true;
    std::string buffer;
    std::optional<std::chrono::steady_clock::time_point> ended;
    for (;;) {
        if (open)
            open = read_available(output.get(), buffer);
        if (auto path = between_markers(buffer, marker)) {
            output.reset();
            // An interactive start-up may keep the shell running: it is reaped, never killed,
            // nor the jobs its start-up files left, unless the application stops first.
            core::discard(runner.spawn("host-tools-reap", [child](std::stop_token reap_stop) {
                while (!reap_stop.stop_requested())
                    if (child->wait_for(std::chrono::milliseconds(100))) {
                        core::discard(child->reap_leaving_group());
                        return;
                    }
            }));  // refused at shutdown: the handle's end then kills the shell
            return {"login-shell", std::move(path)};
        }
        if (buffer.size() > kMaxShellOutput) {
            terminate_process_group(*child);
            return {"shell-failed", std::nullopt};
        }
        const auto now = std::chrono::steady_clock::now();
        if (!ended && child->try_wait())
            ended = now;
        if (ended && now - *ended >= kEndedGrace)
            return {"shell-failed", std::nullopt};
        if (now >= deadline_at || stop.stop_requested()) {
            terminate_process_group(*child);
            return {"shell-timed-out", std::nullopt};
        }
        if (open) {
            pollfd entry{output.get(), POLLIN, 0};
            core::discard(::poll(&entry, 1, static_cast<int>(kPollInterval.count())));  // a wake-up only
        } else {
            std::this_thread::sleep_for(kPollInterval);
        }
    }
}

}  // namespace talvaro::agent_runtimes
