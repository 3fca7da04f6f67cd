#pragma once

// The same work for several recipients at once, each on a detached task, with its results
// gathered by index. Dropping the fan-out asks every task to stop and does not wait for them: a
// task waiting for a turn gives it up, a task reading a reply drops it.

#include "core/channel.hpp"
#include "core/task_runner.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/linked_stop.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace talvaro::discussion::detail {

template <class R>
class FanOut {
public:
    using Result = std::pair<std::size_t, R>;

    // `work(index, token)` for every index below `count`; the token stops when the fan-out is
    // dropped or the runner stops.
    template <class Work>
    FanOut(core::TaskRunner& tasks, std::string_view name, std::size_t count, Work work)
        : stop_(std::make_shared<std::stop_source>())
    {
        auto [sender, receiver] = core::unbounded_channel<Result>();
        results_.emplace(std::move(receiver));
        for (std::size_t index = 0; index < count; ++index)
            spawn_detached(tasks, name, [work, index, sender, own = stop_->get_token()](std::stop_token token) mutable {
                LinkedStop stop(std::move(token), std::move(own));
                // A caller that has gone no longer wants the result.
                core::discard(sender.send(Result{index, work(index, stop.token())}));
            });
    }
    FanOut(FanOut&&) noexcept = default;
    FanOut& operator=(FanOut&&) noexcept = default;
    ~FanOut()
    {
        if (stop_)
            stop_->request_stop();
    }

    // Ends once every task has given its result (or the runner refused it).
    core::Receiver<Result>& results() { return *results_; }

private:
    std::shared_ptr<std::stop_source> stop_;
    std::optional<core::Receiver<Result>> results_;
};

}  // namespace talvaro::discussion::detail
