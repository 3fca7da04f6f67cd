#pragma once

// A running delivery built around one agent prompt: its reply forwarder and completion task, and
// the streams its consumer holds. A consumer stops a delivery only by dropping its streams.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "discussion/active_operation.hpp"
#include "discussion/activity_interest.hpp"
#include "discussion/delivery_context.hpp"

#include <memory>
#include <string>

namespace talvaro::discussion {

using ReplyReceiver = core::Receiver<agent_client::ReplyItem>;

// The reply ends only after the outcome has been published; holding the activity keeps the
// delivery observed.
struct DeliveryOperation {
    ReplyReceiver reply;
    ObservedActivity activity;
    agent_client::OperationOutcome outcome;
};

namespace operation_execution {

// Starts the completion task and the reply forwarder (detached, on the context's runner).
DeliveryOperation start_operation(const DeliveryContext& context, std::shared_ptr<agent_client::AgentClient> client,
                                  ActiveStreamGuard guard, agent_client::AgentOperation agent);

// Sends the prompt; on refusal the guard is dropped (the turn passes on) and the error returned.
core::Result<DeliveryOperation, agent_client::AgentClientError>
dispatch_operation(const DeliveryContext& context, std::shared_ptr<agent_client::AgentClient> client,
                   ActiveStreamGuard guard, std::string message);

}  // namespace operation_execution

// A reply stream over a delivery's reply channel, for pull-only consumers.
agent_client::ReplyStream receive_reply(ReplyReceiver receiver);

}  // namespace talvaro::discussion
