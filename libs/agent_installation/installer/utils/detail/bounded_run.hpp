#pragma once

// A child run to its end or to a deadline, whichever comes first; at the deadline its whole
// process group is killed, so a hung program cannot hang its caller.

#include "core/process.hpp"

#include <chrono>
#include <optional>

namespace talvaro::agent_installation::detail {

// Nothing when the child cannot start or has not ended by the deadline.
std::optional<core::ProcessOutput> run_with_time_limit(const core::SpawnOptions& options,
                                                       std::chrono::milliseconds timeout);

}  // namespace talvaro::agent_installation::detail
