#include "discussion/host_operation.hpp"

#include "core/receiver_closed.hpp"
#include "core/select.hpp"
#include "discussion/active_operation.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/provider_activity.hpp"
#include "discussion/operation_execution.hpp"

#include <optional>
#include <vector>

namespace talvaro::discussion {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::ReplyItem;

namespace {

AgentClientError abandoned()
{
    return AgentClientError(AgentClientErrorCode::Cancelled, std::string(kMessageAbandonedMessage));
}

bool interest_now(InterestReceiver& interest)
{
    return interest.borrow_and_update() && !interest.is_closed();
}

// The first of, in this order: the consumer gone (reply receiver closed, then the activity no
// longer watched), the turn.
core::Result<ActiveStreamGuard, AgentClientError> acquire_host(HostOperation& operation, const DeliveryContext& context,
                                                               const core::Sender<ReplyItem>& reply,
                                                               InterestReceiver& interest, std::stop_token token)
{
    const auto reply_gone = core::receiver_closed(reply);
    for (;;) {
        const bool reply_closed = reply.is_closed();
        if (reply_closed && !interest_now(interest))
            return std::unexpected(abandoned());
        const auto& grant = operation.ticket.grant_signal();
        auto first =
            reply_closed ? core::select_first(token, interest, grant) : core::select_first(token, reply_gone, grant);
        if (!first)
            return std::unexpected(abandoned());
        if (*first == 0)
            continue;
        if (reply.is_closed() && !interest_now(interest))
            return std::unexpected(abandoned());
        return ActiveStreamGuard::acquire(std::move(operation.ticket), operation.session_id, context.log, token);
    }
}

// Every item of the operation's reply, in order, until it ends or the host consumer is gone; a
// departed consumer is noticed at once, not at the next item.
void forward_reply(ReplyReceiver& operation_reply, const core::Sender<ReplyItem>& reply, std::stop_token token)
{
    const auto reply_gone = core::receiver_closed(reply);
    // One wait set for the whole reply, in this order: the consumer gone, then the next items.
    core::WaitSet forwarding;
    forwarding.add(reply_gone);
    forwarding.add(operation_reply);
    std::vector<ReplyItem> batch;  // one read of the operation's reply, forwarded as one slot
    for (;;) {
        auto first = forwarding.wait(token);
        if (!first || *first == 0)
            return;
        if (operation_reply.drain_into(batch) == 0) {
            auto item = operation_reply.try_recv();
            if (!item) {
                if (item.error() == core::RecvError::Closed)
                    return;
                continue;
            }
            batch.push_back(std::move(*item));
        }
        if (!reply.send_batch(batch, token))
            return;
    }
}

}  // namespace

void HostOperation::deliver(HostOperation operation, DeliveryContext context, core::Sender<ReplyItem> reply,
                            core::Sender<agent_client::ActivityChunkFromAgent> activity,
                            agent_client::OutcomePublisher outcome, InterestReceiver interest, StartSignal started,
                            std::stop_token token)
{
    auto guard = acquire_host(operation, context, reply, interest, token);
    {
        auto dropped = std::move(interest);
    }
    core::Result<DeliveryOperation, AgentClientError> delivery = std::unexpected(abandoned());
    if (guard) {
        core::discard(started.send(std::monostate{}));
        delivery = operation_execution::dispatch_operation(context, operation.client, std::move(*guard),
                                                           std::move(operation.message));
    } else {
        delivery = std::unexpected(std::move(guard.error()));
    }
    if (!delivery) {
        outcome.send(agent_client::OutcomeValue(std::unexpected(delivery.error())));
        // The channel is empty, so this never waits; a consumer already gone needs no item.
        core::discard(reply.try_send(ReplyItem(std::unexpected(std::move(delivery.error())))));
        return;
    }
    auto& streams = *delivery;
    detail::spawn_detached(*context.tasks, "disc-host-act",
                           [operation_activity = std::move(streams.activity), activity = std::move(activity),
                            operation_outcome = agent_client::OperationOutcome(streams.outcome),
                            outcome = std::move(outcome)](std::stop_token task_token) mutable {
                               provider_activity::deliver(std::move(operation_activity), std::move(activity),
                                                          std::move(operation_outcome), std::move(outcome),
                                                          std::move(task_token));
                           });
    forward_reply(streams.reply, reply, token);
    {
        auto ended = std::move(reply);
    }
    {
        auto dropped = std::move(streams.reply);
    }
}

}  // namespace talvaro::discussion
