/*
 * Sends one prompt to an agent and wires the running operation to the streams its consumer holds.
 * Two detached tasks carry it from there: one awaits the agent's outcome, gives the turn back and
 * publishes the outcome, the other moves the reply into a channel. They share one cancellation
 * object, and the forwarder is handed the published outcome, not the agent's own, so it can learn
 * of the end only after the turn has passed on. A refused prompt starts neither task.
 */
#include "discussion/operation_execution.hpp"

#include "agent_client/agent_operation.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/reply_delivery.hpp"

namespace talvaro::discussion {

using agent_client::OperationOutcome;
using agent_client::OutcomePublisher;
using agent_client::OutcomeValue;
using agent_client::ReplyItem;

namespace operation_execution {

namespace {

// Waits for the agent's outcome, passes the turn on, and only then publishes the outcome: whoever
// sees it knows the session's next message has already been granted.
void complete_operation(ActiveStreamGuard guard, std::shared_ptr<OperationCancellation> cancellation,
                        OutcomePublisher publisher, OperationOutcome agent_outcome, std::stop_token token)
{
    auto result = agent_client::operation_outcome(std::move(agent_outcome), token);
    cancellation->finish(std::move(guard), token);
    publisher.send(OutcomeValue(std::move(result)));
    {
        // Drops the sending end right behind the value, not only when the parameters are
        // destroyed.
        auto done = std::move(publisher);
    }
}

}  // namespace

DeliveryOperation start_operation(const DeliveryContext& context, std::shared_ptr<agent_client::AgentClient> client,
                                  ActiveStreamGuard guard, agent_client::AgentOperation agent)
{
    auto& tasks = *context.tasks;
    auto [activity, interest] = activity_interest::observe(std::move(agent.activity));
    auto cancellation = std::make_shared<OperationCancellation>(std::move(client));
    // Copied now, because the guard moves into the completion task below while the forwarder still
    // needs the id.
    std::string session_id = guard.session_id();
    // Starts without a value, which means that the delivery is still running.
    auto [publisher, outcome] = core::watch<OutcomeValue>(std::nullopt);
    // A copy made before the body takes the outcome: the order of the arguments' evaluation is
    // not fixed.
    agent_client::OperationOutcome awaited = agent.outcome;
    // The guard lives in this task and not in the returned streams, so the turn is bound to the
    // agent's operation and not to how long somebody reads.
    detail::spawn_detached_when(std::move(awaited), context.tasks, "disc-complete",
                                [guard = std::move(guard), cancellation, publisher = std::move(publisher),
                                 agent_outcome = std::move(agent.outcome)](std::stop_token token) mutable {
                                    complete_operation(std::move(guard), std::move(cancellation), std::move(publisher),
                                                       std::move(agent_outcome), std::move(token));
                                });
    auto [reply_sender, reply_receiver] = core::channel<ReplyItem>(1);
    ProviderReply reply{std::move(agent.reply), std::move(interest), false};
    // The interest travels with the reply, so the forwarder can take the activity's watcher into
    // account as well as the reply's reader. The outcome is copied, since the original goes back
    // to the caller.
    detail::spawn_detached(
        tasks, "disc-forward",
        [reply = std::move(reply), sender = std::move(reply_sender), cancellation, session_id = std::move(session_id),
         outcome = OperationOutcome(outcome), log = context.log](std::stop_token token) mutable {
            reply_delivery::start_reply(std::move(reply), std::move(sender), std::move(cancellation),
                                        std::move(session_id), std::move(outcome), std::move(log), std::move(token));
        });
    return DeliveryOperation{std::move(reply_receiver), std::move(activity), std::move(outcome)};
}

core::Result<DeliveryOperation, agent_client::AgentClientError>
dispatch_operation(const DeliveryContext& context, std::shared_ptr<agent_client::AgentClient> client,
                   ActiveStreamGuard guard, std::string message)
{
    auto agent = client->send_operation(std::move(message));
    if (!agent) {
        {
            // Released before the error is returned, so the turn is already free when the caller
            // sees the refusal.
            auto released = std::move(guard);
        }
        return std::unexpected(std::move(agent.error()));
    }
    return start_operation(context, std::move(client), std::move(guard), std::move(*agent));
}

}  // namespace operation_execution

agent_client::ReplyStream receive_reply(ReplyReceiver receiver)
{
    return agent_client::ReplyStream::from_receiver(std::move(receiver));
}

}  // namespace talvaro::discussion
