#pragma once

// One Host message from its place in the session's line to the end of its reply, run as one
// detached task.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "core/oneshot.hpp"
#include "discussion/activity_interest.hpp"
#include "discussion/delivery_context.hpp"
#include "discussion/session_message_queue.hpp"

#include <memory>
#include <stop_token>
#include <string>
#include <variant>

namespace talvaro::discussion {

using StartSignal = core::OneshotSender<std::monostate>;
using StartReceiver = core::OneshotReceiver<std::monostate>;

struct HostOperation {
    QueueTicket ticket;
    std::string session_id;
    std::string message;  // the prompt as the caller built it
    std::shared_ptr<agent_client::AgentClient> client;

    // The task body. Waits for the turn unless the consumer has dropped both its reply and its
    // activity first ("Message abandoned"); signals the start before the prompt goes out.
    static void deliver(HostOperation operation, DeliveryContext context, core::Sender<agent_client::ReplyItem> reply,
                        core::Sender<agent_client::ActivityChunkFromAgent> activity,
                        agent_client::OutcomePublisher outcome, InterestReceiver interest, StartSignal started,
                        std::stop_token token);
};

}  // namespace talvaro::discussion
