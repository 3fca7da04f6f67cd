#pragma once

// A product's interactive sign-in program, run for as long as the Host takes, unless whoever
// waits for it gives up first: then its whole process group is killed and waited for. Its end
// is its own exit: a descendant still holding its standard error keeps nobody waiting.

#include "agent_client/agent_client_error.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

#include <stop_token>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes {

inline constexpr std::string_view kSignInCancelledMessage = "Sign-in cancelled";

// Cancelled, kSignInCancelledMessage: the answer of a recovery whose sign-in was given up on.
agent_client::AgentClientError sign_in_cancelled();

// How a sign-in program ended.
struct SignInEnd {
    core::ExitStatus status;
    std::string standard_error;
    // The stop token fired before the program's exit: its group was killed and the program
    // waited for. A stop after the exit leaves the exit status to decide.
    bool stopped = false;
};

// Spawns the program (standard output not piped: nothing reads it) and waits for it without a
// time limit, collecting its standard error when that is piped (for the grace of
// core::read_child_streams after the exit), unless `stop` fires first.
core::Result<SignInEnd, core::ProcessError> run_sign_in_program(core::SpawnOptions options, std::stop_token stop);

}  // namespace talvaro::agent_runtimes
