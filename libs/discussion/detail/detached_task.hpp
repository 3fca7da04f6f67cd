#pragma once

// Spawning a move-only body as a detached task of a TaskRunner (whose tasks must be copyable).
// Whatever the body owns is destroyed when it returns, or at once when the runner refuses it, so
// dropping a sender or a guard there always happens.

#include "core/task_runner.hpp"

#include <memory>
#include <optional>
#include <stop_token>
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

}  // namespace talvaro::discussion::detail
