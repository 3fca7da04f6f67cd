#pragma once

// What /proc says about a process, for tests that check a child or grandchild has ended; a forked
// child for tests of process-wide state.

#include <sys/types.h>
#include <sys/wait.h>

#include <functional>
#include <optional>
#include <string>

namespace talvaro::test_support {

// The process's state letter ('R', 'S', 'Z' for a zombie…), or nothing once it is gone.
std::optional<char> process_state(pid_t pid);

// A process that still exists and has not ended (zombies count as ended).
bool process_alive(pid_t pid);

struct ChildResult {
    int status = 0;
    std::string standard_error;

    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// Runs `body` in a forked child whose standard error goes to a pipe; the child exits with the
// body's return value. For tests of process-wide state (the main logger, panic handling).
ChildResult run_in_child(const std::function<int()>& body);

// run_in_child for a body that may block or never stop: the child is killed after five seconds
// and, outside sanitizer builds, cannot take more than 1 GiB, so such a body fails its test
// instead of hanging it or exhausting the machine.
ChildResult run_bounded_in_child(const std::function<int()>& body);

}  // namespace talvaro::test_support
