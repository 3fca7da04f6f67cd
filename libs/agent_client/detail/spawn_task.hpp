#pragma once

// Detached work of the agent client, on the task runner its owner handed in.
//
// The client never owns its runner: it keeps a weak reference, so no task of the runner can end up
// holding the runner's last reference and join itself in the runner's destructor. Whoever owns the
// clients (the application context, a test, acp_driver) owns the runner, keeps it while the clients
// and the streams they handed out live, and destroys it after them; destroying it stops and joins
// every task. A spawn that finds the runner gone, or shutting down, is refused like any refused
// task: the task is dropped unrun.

#include "core/task_runner.hpp"

#include <memory>
#include <string_view>

namespace talvaro::agent_client::detail {

// Runs `task` on a runner thread named `thread_name` (a literal of at most 15 bytes). False when
// refused.
[[nodiscard]] bool spawn_task(const std::weak_ptr<core::TaskRunner>& runner, std::string_view thread_name,
                              core::TaskRunner::Task task);

}  // namespace talvaro::agent_client::detail
