#pragma once

// Reads a response nobody is shown to its end, keeping only its first error.

#include "agent_client/agent_client.hpp"
#include "core/result.hpp"
#include "discussion/operation_execution.hpp"

#include <stop_token>

namespace talvaro::discussion::broadcast {

// Reads a delivery's reply to its end; a stop drops the reply at once, which abandons the
// delivery, and gives Cancelled.
core::Result<void, agent_client::AgentClientError>
drain_operation(core::Result<DeliveryOperation, agent_client::AgentClientError> result, std::stop_token token = {});

}  // namespace talvaro::discussion::broadcast
