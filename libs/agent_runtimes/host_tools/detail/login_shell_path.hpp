#pragma once

// Asks the Host's login shell for the PATH it really uses: the shell prints it between two
// markers, so whatever its start-up files print around it is ignored.

#include "core/process.hpp"
#include "core/task_runner.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes {

// "__TALVARO_PATH_<pid>_<nanoseconds since the epoch>_<sequence>__", the sequence counting every use.
std::string unique_marker();

// The non-empty UTF-8 text between the first marker and the next one after it.
std::optional<std::string> between_markers(std::string_view bytes, std::string_view marker);

// Kills the shell's whole process group, then the shell itself, and reaps it.
void terminate_process_group(core::ChildProcess& shell);

struct LoginShellAnswer {
    // "login-shell", "shell-failed" or "shell-timed-out".
    std::string outcome;
    // The PATH text when the outcome is "login-shell".
    std::optional<std::string> path;
};

// Runs `shell -i -l -c <script>` in its own process group with `environment` plus
// TALVARO_RESOLVING_ENVIRONMENT=1, no input and its errors discarded, and waits for the answer
// until `deadline` after the start (or a stop request), when the whole group is killed. A shell
// that answers is left to end on its own, reaped by a task of `runner`.
LoginShellAnswer login_shell_path(core::TaskRunner& runner, const std::filesystem::path& shell,
                                  std::map<std::string, std::string> environment, std::chrono::milliseconds deadline,
                                  std::stop_token stop = {});

}  // namespace talvaro::agent_runtimes
