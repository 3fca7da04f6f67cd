#pragma once

// What /proc says about a process, for tests that check a child or grandchild has ended.

#include <sys/types.h>

#include <optional>

namespace talvaro::test_support {

// The process's state letter ('R', 'S', 'Z' for a zombie…), or nothing once it is gone.
std::optional<char> process_state(pid_t pid);

// A process that still exists and has not ended (zombies count as ended).
bool process_alive(pid_t pid);

}  // namespace talvaro::test_support
