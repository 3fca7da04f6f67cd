#pragma once

// The reply forwarder, one per delivery: carries the agent's reply to the consumer, and once the
// consumer has dropped both its reply and its activity, interrupts the agent and drains the rest.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "discussion/active_operation.hpp"
#include "discussion/detail/provider_reply.hpp"
#include "logging/main_log.hpp"

#include <memory>
#include <stop_token>
#include <string>

namespace talvaro::discussion::reply_delivery {

// The task body. `sender` is the first sender of the consumer's reply channel; it is kept until
// the outcome is present, so a consumer that reads to the end finds the outcome there.
void start_reply(ProviderReply reply, core::Sender<agent_client::ReplyItem> sender,
                 std::shared_ptr<OperationCancellation> cancellation, std::string session_id,
                 agent_client::OperationOutcome outcome, std::shared_ptr<logging::MainLog> log, std::stop_token token);

}  // namespace talvaro::discussion::reply_delivery
