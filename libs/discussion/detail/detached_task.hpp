#pragma once

// Spawning a move-only body as a detached task of a TaskRunner (whose tasks must be copyable).
// Whatever the body owns is destroyed when it returns, or at once when the runner refuses it, so
// dropping a sender or a guard there always happens.

#include "agent_client/agent_operation.hpp"
#include "core/task_runner.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace talvaro::discussion::detail {

template <class Body>
bool spawn_detached(core::TaskRunner& tasks, std::string_view name, Body body)
{
    auto holder = std::make_shared<std::optional<Body>>(std::move(body));
    return tasks.spawn(name, [holder](std::stop_token token) {
        Body run = std::move(**holder);
        holder->reset();
        run(std::move(token));
    });
}

// As spawn_detached, once `awaited` is known: for a task whose first step would be waiting for
// that outcome, so that no thread waits meanwhile. The runner is held weakly, as an operation may
// outlive it: a runner gone by then drops the body unrun.
template <class Body>
void spawn_detached_when(agent_client::OperationOutcome awaited, std::weak_ptr<core::TaskRunner> tasks,
                         std::string_view name, Body body)
{
    agent_client::when_outcome_known(
        std::move(awaited), [tasks = std::move(tasks), name = std::string(name), body = std::move(body)]() mutable {
            if (auto live = tasks.lock())
                spawn_detached(*live, name, std::move(body));
        });
}

}  // namespace talvaro::discussion::detail
