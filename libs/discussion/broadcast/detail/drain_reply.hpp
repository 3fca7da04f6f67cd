#pragma once

// Reads a response nobody is shown to its end, keeping only its first error.

#include "agent_client/agent_client.hpp"
#include "core/result.hpp"
#include "core/task_runner.hpp"
#include "discussion/operation_execution.hpp"

#include <stop_token>

namespace talvaro::discussion::broadcast {

using ServiceReply = core::Result<agent_client::ReplyStream, agent_client::AgentClientError>;

// The reply is read on a task of `tasks` so that a stop ends the drain at once; the reply itself
// is then dropped at its next item. A stop gives Cancelled.
core::Result<void, agent_client::AgentClientError> drain_reply(ServiceReply result, core::TaskRunner& tasks,
                                                               std::stop_token token = {});

// The same for a delivery whose reply can be waited on directly: a stop drops the reply at once,
// which abandons the delivery.
core::Result<void, agent_client::AgentClientError>
drain_operation(core::Result<DeliveryOperation, agent_client::AgentClientError> result, std::stop_token token = {});

}  // namespace talvaro::discussion::broadcast
