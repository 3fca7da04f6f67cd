#pragma once

// An agent stream read on a task of its own into a channel, so that a wait can take the stream's
// next item and another event (a consumer leaving, an interest ending) as the first of several.

#include "agent_client/agent_stream.hpp"
#include "core/channel.hpp"
#include "core/task_runner.hpp"
#include "discussion/detail/detached_task.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace talvaro::discussion::detail {

// The returned receiver ends when the stream ends. Once the receiver is gone the pump stops at
// the stream's next item (the agent stream's own read cannot be woken) and drops the stream.
// When the runner refuses the task the stream is dropped and the receiver has already ended.
template <class T>
core::Receiver<T> pump_stream(agent_client::AgentStream<T> stream, core::TaskRunner& tasks, std::string_view name,
                              std::size_t capacity = 1)
{
    auto [sender, receiver] = core::channel<T>(capacity);
    spawn_detached(tasks, name,
                   [stream = std::move(stream), sender = std::move(sender)](std::stop_token token) mutable {
                       // One slot carries what one read of the stream took.
                       std::vector<T> batch;
                       while (!token.stop_requested()) {
                           if (!stream.next_batch(batch))
                               break;
                           if (!sender.send_batch(batch, token))
                               break;
                       }
                   });
    return std::move(receiver);
}

}  // namespace talvaro::discussion::detail
