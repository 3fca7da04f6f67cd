#include "discussion/detail/provider_activity.hpp"

#include "agent_client/agent_operation.hpp"
#include "core/receiver_closed.hpp"
#include "core/select.hpp"

namespace talvaro::discussion::provider_activity {

using agent_client::ActivityChunkFromAgent;

std::pair<ObservedActivity, InterestReceiver> activity_channel(ActivityReceiver receiver)
{
    return activity_interest::observe(std::move(receiver));
}

namespace {

enum class Forwarded { Stopped, Ended, OutcomeKnown };

Forwarded forward(ObservedActivity& activity, const core::Sender<ActivityChunkFromAgent>& host,
                  agent_client::OperationOutcome& outcome, std::stop_token token)
{
    const auto host_gone = core::receiver_closed(host);
    for (;;) {
        // Order of preference: the host receiver gone, the next item, the outcome.
        auto first = core::select_first(token, host_gone, activity, outcome);
        if (!first)
            return Forwarded::Stopped;
        if (*first == 0)
            return Forwarded::Ended;
        if (*first == 1) {
            auto item = activity.try_next();
            if (!item) {
                if (item.error() == core::RecvError::Closed)
                    return Forwarded::Ended;
                continue;
            }
            auto sent = host.send(std::move(*item), token);
            if (!sent)
                return sent.error() == core::ChannelError::Stopped ? Forwarded::Stopped : Forwarded::Ended;
            continue;
        }
        if (outcome.borrow_and_update().has_value() || outcome.is_closed())
            return Forwarded::OutcomeKnown;
    }
}

// What the agent sent before its outcome may still be on its way through the stream's pump, so
// once the outcome is known the activity is read until it ends, which it does with the operation.
void drain_to_end(ObservedActivity& activity, const core::Sender<ActivityChunkFromAgent>& host, std::stop_token token)
{
    const auto host_gone = core::receiver_closed(host);
    for (;;) {
        auto first = core::select_first(token, host_gone, activity);
        if (!first || *first == 0)
            return;
        auto item = activity.try_next();
        if (!item) {
            if (item.error() == core::RecvError::Closed)
                return;
            continue;
        }
        if (!host.send(std::move(*item), token))
            return;
    }
}

}  // namespace

void deliver(ObservedActivity operation_activity, core::Sender<ActivityChunkFromAgent> host_activity,
             agent_client::OperationOutcome operation_outcome, agent_client::OutcomePublisher host_outcome,
             std::stop_token token)
{
    agent_client::OperationOutcome watched(operation_outcome);
    const auto forwarded = forward(operation_activity, host_activity, watched, token);
    if (forwarded == Forwarded::OutcomeKnown)
        drain_to_end(operation_activity, host_activity, token);
    // The Host message's activity ends before its outcome appears, and the operation learns at
    // once that nobody watches its activity any more.
    {
        auto ended = std::move(host_activity);
    }
    {
        auto unobserved = std::move(operation_activity);
    }
    auto result = agent_client::operation_outcome(std::move(operation_outcome), token);
    if (token.stop_requested())
        return;
    host_outcome.send(agent_client::OutcomeValue(std::move(result)));
    {
        auto published = std::move(host_outcome);
    }
}

}  // namespace talvaro::discussion::provider_activity
