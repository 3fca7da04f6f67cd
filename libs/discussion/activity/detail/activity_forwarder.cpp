/*
 * Runs the life of one delivery's activity as a single task: wait for the start if there is one,
 * copy items out as records, then emit one closing record taken from the outcome. The waits watch
 * the task's token and the scope's reader as well, so a forwarder does not outlast interest in it.
 * The delivery handed back to the caller is rewired so that its start signal passes through the
 * forwarder first.
 */
#include "discussion/activity/detail/activity_forwarder.hpp"

#include "agent_client/agent_operation.hpp"
#include "core/oneshot.hpp"
#include "core/receiver_closed.hpp"
#include "core/select.hpp"
#include "discussion/detail/detached_task.hpp"

namespace talvaro::discussion::activity_forwarder {

using agent_client::AgentClientErrorCode;

namespace {

DiscussionActivityUpdate final_update(const agent_client::OperationResult& result)
{
    if (result)
        return activity_update::Completed{};
    if (result.error().code() == AgentClientErrorCode::Cancelled)
        return activity_update::Interrupted{};
    return activity_update::Failed{};
}

bool outcome_known(agent_client::OperationOutcome& outcome)
{
    // A closed channel without a value also counts as known, since no outcome can come any more.
    // Reading marks the value as seen, so a wake that brought nothing does not repeat.
    return outcome.borrow_and_update().has_value() || outcome.is_closed();
}

}  // namespace

ObservedActivity ended_activity()
{
    // The sender goes out of scope on return, which is what ends the stream.
    auto [sender, receiver] = core::channel<agent_client::ActivityChunkFromAgent>(1);
    return activity_interest::observe(std::move(receiver)).first;
}

void forward(ActivityContext context, ObservedActivity activity, agent_client::OperationOutcome outcome,
             std::optional<StartReceiver> start, std::optional<StartSignal> relay, std::stop_token token)
{
    if (!context.sender)
        return;  // the scope has ended: nobody watches
    // This source comes first in the waits below, so index 0 means the reader has gone; no index
    // at all means the token stopped the wait.
    const auto scope_closed = core::receiver_closed(*context.sender);
    auto emit = [&](DiscussionActivityUpdate update) { context.emit(std::move(update), token); };

    bool begun = true;
    if (start) {
        auto first = core::select_first(token, scope_closed, *start);
        // A start signal dropped unfired wakes the wait too, but try_take then yields nothing and
        // the activity loop is skipped.
        begun = first && *first == 1 && start->try_take().has_value();
    }
    if (begun) {
        if (relay)
            core::discard(relay->send(std::monostate{}));  // a reader that went needs no start
        emit(activity_update::Started{});
    }
    // Let go before the long waits, so that a caller waiting on an unfired relay learns now that
    // no start will come.
    relay.reset();

    while (begun) {
        auto first = core::select_first(token, scope_closed, activity, outcome);
        if (!first || *first == 0)
            return;
        if (*first == 1) {
            auto item = activity.try_next();
            if (item)
                emit(activity_update_of(std::move(*item)));
            else if (item.error() == core::RecvError::Closed)
                break;
            continue;
        }
        if (outcome_known(outcome)) {
            // What the agent sent before its outcome goes out before the end. Part of it may
            // still be on its way through the stream's pump, so the activity is read until it
            // ends, which it does with the operation.
            for (;;) {
                auto next = core::select_first(token, scope_closed, activity);
                if (!next || *next == 0)
                    return;
                auto item = activity.try_next();
                if (item)
                    emit(activity_update_of(std::move(*item)));
                else if (item.error() == core::RecvError::Closed)
                    break;
            }
            break;
        }
    }

    // The outcome may still be pending here, when the activity ended first or the delivery never
    // began.
    for (;;) {
        auto first = core::select_first(token, scope_closed, outcome);
        if (!first || *first == 0)
            return;
        if (outcome_known(outcome))
            break;
    }
    emit(final_update(agent_client::operation_outcome(std::move(outcome), token)));
}

HostMessageDelivery track_delivery(HostMessageDelivery delivery, ActivityContext context, core::TaskRunner& tasks)
{
    auto [relay_sender, relay_receiver] = core::oneshot<std::monostate>();
    auto activity = std::exchange(delivery.activity, ended_activity());
    auto started = std::exchange(delivery.started, std::optional<StartReceiver>(std::move(relay_receiver)));
    // The outcome is copied because the delivery keeps its own; the activity and the original
    // start signal are moved, as they have one reader.
    detail::spawn_detached(tasks, "disc-activity",
                           [context = std::move(context), activity = std::move(activity), outcome = delivery.outcome,
                            started = std::move(started), relay = std::optional<StartSignal>(std::move(relay_sender))](
                               std::stop_token token) mutable {
                               forward(std::move(context), std::move(activity), std::move(outcome), std::move(started),
                                       std::move(relay), std::move(token));
                           });
    return delivery;
}

}  // namespace talvaro::discussion::activity_forwarder
