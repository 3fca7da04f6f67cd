#pragma once

// Spawning a move-only body as a detached task of a TaskRunner (whose tasks must be copyable).
// Whatever the body owns is destroyed when it returns, or at once when the runner refuses it, so
// dropping a sender or a guard there always happens.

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

// As spawn_detached, once `awaited` (a watch receiver) has a value it has not seen or its sender is
// gone: for a task whose first step would be that wait, so that no thread waits meanwhile. The
// runner is held weakly, as a stream may outlive it: a runner gone by then drops the body unrun.
template <class Watched, class Body>
void spawn_detached_when(const Watched& awaited, std::weak_ptr<core::TaskRunner> tasks, std::string_view name,
                         Body body)
{
    awaited.when_changed([tasks = std::move(tasks), name = std::string(name), body = std::move(body)]() mutable {
        if (auto live = tasks.lock())
            spawn_detached(*live, name, std::move(body));
    });
}

}  // namespace talvaro::discussion::detail
