/*
 * Locks the weak runner reference for the length of the spawn call, and returns false when the
 * runner is gone.
 */
#include "agent_client/detail/spawn_task.hpp"

namespace talvaro::agent_client::detail {

bool spawn_task(const std::weak_ptr<core::TaskRunner>& runner, std::string_view thread_name,
                core::TaskRunner::Task task)
{
    auto live = runner.lock();
    if (!live)
        return false;
    return live->spawn(thread_name, std::move(task));
}

}  // namespace talvaro::agent_client::detail
