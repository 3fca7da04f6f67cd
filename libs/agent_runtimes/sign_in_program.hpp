#pragma once

// A product's interactive sign-in program, run for as long as the Host takes, unless whoever
// waits for it gives up: then its whole process group is killed and waited for.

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
    // The stop token fired: the program's group was killed and the program waited for.
    bool stopped = false;
};

// Spawns the program (standard output not piped: nothing reads it) and waits for it without a
// time limit, collecting its standard error when that is piped, unless `stop` fires first.
core::Result<SignInEnd, core::ProcessError> run_sign_in_program(core::SpawnOptions options, std::stop_token stop);

}  // namespace talvaro::agent_runtimes
