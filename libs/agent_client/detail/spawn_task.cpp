#include "agent_client/detail/spawn_task.hpp"

#include "core/thread_name.hpp"

namespace talvaro::agent_client::detail {

bool spawn_task(const std::weak_ptr<core::TaskRunner>& runner, std::string_view thread_name,
                core::TaskRunner::Task task)
{
    auto live = runner.lock();
    if (!live)
        return false;
    return live->spawn([thread_name, task = std::move(task)](std::stop_token stop) {
        core::set_current_thread_name(thread_name);
        task(std::move(stop));
    });
}

}  // namespace talvaro::agent_client::detail
