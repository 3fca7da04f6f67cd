/*
 * Reads process states from /proc and runs test bodies in forked children, collecting each child's
 * standard error and wait status; the bounded variant adds its limits inside the child.
 */
#include "support/processes.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace talvaro::test_support {

std::optional<char> process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name in parentheses may hold spaces and ')'; the state follows the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    // For "42 (a) b) S 1" the last ')' is at index 8, so the state is at 10.
    return line[close + 2];
}

bool process_alive(pid_t pid)
{
    const auto state = process_state(pid);
    return state && *state != 'Z' && *state != 'X';
}

ChildResult run_in_child(const std::function<int()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Output still buffered at the fork would be copied into the child and could appear twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        int code = 100;
        try {
            code = body();
        } catch (...) {
            // An exception must not unwind into the child's copy of the test runner, so it becomes
            // exit code 101.
            code = 101;
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[4096];
    // Drained before waitpid, because a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.standard_error.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {}
    return result;
}

ChildResult run_bounded_in_child(const std::function<int()>& body)
{
    return run_in_child([&body] {
        ::alarm(5);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
        // Sanitizers reserve far more address space than this, so their builds skip the limit.
        const rlimit memory{std::size_t{1} << 30, std::size_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        return body();
    });
}

}  // namespace talvaro::test_support
