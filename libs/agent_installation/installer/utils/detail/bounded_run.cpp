/*
 * Runs a child process while collecting its stdout and stderr, and gives up once a single deadline
 * has passed. One poll loop drains both pipes, then the remaining time is spent waiting for the
 * exit status. Timeouts and polling errors kill the child's process group and discard the text
 * gathered so far.
 */
#include "agent_installation/installer/utils/detail/bounded_run.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace talvaro::agent_installation::detail {

std::optional<core::ProcessOutput> run_with_time_limit(const core::SpawnOptions& options,
                                                       std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    core::SpawnOptions bounded = options;
    bounded.pipe_stdin = false;
    auto child = core::ChildProcess::spawn(bounded);
    if (!child)
        return std::nullopt;

    core::ProcessOutput output;
    core::UniqueFd out = child->take_stdout();
    core::UniqueFd err = child->take_stderr();
    // Read both streams until both end: a child that fills one pipe would otherwise never exit.
    while (out || err) {
        // Worked out anew each round, so a child that keeps trickling output cannot extend its
        // time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            child->kill_group();
            return std::nullopt;
        }
        // poll skips negative descriptors, so an ended stream keeps its slot and index i fits all
        // three arrays.
        pollfd fds[2] = {{out ? out.get() : -1, POLLIN, 0}, {err ? err.get() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        // An interrupted poll leaves revents at 0, so both streams are skipped and the loop tries
        // again.
        if (ready < 0 && errno != EINTR) {
            child->kill_group();
            return std::nullopt;
        }
        core::UniqueFd* streams[2] = {&out, &err};
        std::string* texts[2] = {&output.stdout_text, &output.stderr_text};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                streams[i]->reset();
        }
    }
    // Closed pipes do not prove that the child has exited; the wait gets what time is left, never
    // a negative amount.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
        child->kill_group();
        return std::nullopt;
    }
    output.status = *status;
    return output;
}

}  // namespace talvaro::agent_installation::detail
