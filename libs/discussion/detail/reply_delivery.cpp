/*
 * Moves the agent's reply to the consumer and decides what happens when the consumer leaves early.
 * forward() runs until the reply ends, the task is stopped, or neither reply nor activity is
 * wanted any more. In that last case the agent is cancelled and its remaining items are read and
 * thrown away. Except when stopped, the consumer's channel is then held open by a sender that
 * waits for the outcome.
 */
#include "discussion/detail/reply_delivery.hpp"

#include "agent_client/agent_operation.hpp"
#include "core/json_object.hpp"
#include "core/receiver_closed.hpp"
#include "core/select.hpp"
#include "discussion/detail/discussion_diagnostics.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace talvaro::discussion::reply_delivery {

using agent_client::ReplyItem;

namespace {

enum class Forwarded { Ended, Abandoned, Stopped };

// Works in two modes, chosen by reply.abandoned. While it is false, items go to the consumer; once
// it is true, the reply is still read but dropped, for as long as the activity is watched.
Forwarded forward(ProviderReply& reply, const core::Sender<ReplyItem>& forwarding, std::stop_token token)
{
    const auto consumer_gone = core::receiver_closed(forwarding);
    // Order of preference: the consumer's departure, then the agent's next items.
    core::WaitSet delivering;
    // The order of adding fixes the indexes tested below: 0 is the consumer's departure, 1 the
    // agent's reply.
    delivering.add(consumer_gone);
    delivering.add(reply.agent_reply);
    std::vector<ReplyItem> batch;  // one read of the agent's reply, forwarded as one slot
    for (;;) {
        if (!reply.abandoned) {
            auto first = delivering.wait(token);
            if (!first)
                return Forwarded::Stopped;
            if (*first == 0) {
                // A true result means that the interest exists and is open, which is what lets the
                // abandoned branch below dereference it without a check.
                if (!reply.abandon())
                    return Forwarded::Abandoned;
                continue;
            }
            const auto polled = reply.agent_reply.poll_batch(batch);
            if (polled == agent_client::StreamPoll::Ended)
                return Forwarded::Ended;
            // A wake-up need not bring an item; the wait simply starts again.
            if (polled == agent_client::StreamPoll::Empty)
                continue;
            auto sent = forwarding.send_batch(batch, token);
            batch.clear();  // what a departed consumer did not take is dropped
            // An error other than Stopped is taken as the consumer having left during the send,
            // and is handled like a departure seen by the wait.
            if (!sent) {
                if (sent.error() == core::ChannelError::Stopped)
                    return Forwarded::Stopped;
                if (!reply.abandon())
                    return Forwarded::Abandoned;
            }
            continue;
        }
        // Abandoned, activity still watched: order of preference is the interest, then the item.
        auto first = core::select_first(token, *reply.interest, reply.agent_reply);
        if (!first)
            return Forwarded::Stopped;
        if (*first == 0) {
            // A change of the interest that leaves it true is no reason to cancel; interest_now()
            // marks it seen, so the next wait does not wake for the same change.
            if (!reply.interest_now())
                return Forwarded::Abandoned;
            continue;
        }
        // Items nobody reads are dropped here.
        if (reply.agent_reply.poll_batch(batch) == agent_client::StreamPoll::Ended)
            return Forwarded::Ended;
        batch.clear();
    }
}

void cancel_abandoned_reply(ProviderReply& reply, OperationCancellation& cancellation, const std::string& session_id,
                            logging::MainLog& log, std::stop_token token)
{
    reply.interest.reset();
    discussion_diagnostics::log(log, "discussion:reply:abandoned:cancel", core::json_object("sessionId", session_id));
    // A failed cancellation is only logged: the caller drains the reply either way.
    auto cancelled = cancellation.cancel(std::move(token));
    if (!cancelled)
        log.warn("abandoned reply cancellation failed",
                 {{"subsystem", "discussion"}, {"error", cancelled.error().display()}});
}

// Reads the reply to its end after the cancellation, so that the end is logged once the agent has
// really finished. False means that the token stopped the wait first.
bool drain_abandoned(ProviderReply& reply, const std::string& session_id, logging::MainLog& log, std::stop_token token)
{
    std::vector<ReplyItem> batch;
    for (;;) {
        if (!core::select_first(token, reply.agent_reply))
            return false;
        const auto polled = reply.agent_reply.poll_batch(batch);
        if (polled == agent_client::StreamPoll::Ended)
            break;
        // Chunks are discarded without a trace; errors go to the debug log, since no consumer is
        // left to receive them.
        for (const auto& item : batch)
            if (!item)
                log.debug("abandoned reply ended", {{"subsystem", "discussion"}, {"error", item.error().display()}});
        batch.clear();
    }
    discussion_diagnostics::log(log, "discussion:reply:abandoned:drained", core::json_object("sessionId", session_id));
    return true;
}

}  // namespace

void start_reply(ProviderReply reply, core::Sender<ReplyItem> sender,
                 std::shared_ptr<OperationCancellation> cancellation, std::string session_id,
                 agent_client::OperationOutcome outcome, std::shared_ptr<logging::MainLog> log, std::stop_token token)
{
    discussion_diagnostics::log(*log, "discussion:reply:forward:start", core::json_object("sessionId", session_id));
    // A second sender on the same channel, used for forwarding, while `sender` itself is kept back
    // for the end.
    std::optional<core::Sender<ReplyItem>> forwarding(sender);
    const auto forwarded = forward(reply, *forwarding, token);
    // When stopped, both senders go with the return, without waiting for the outcome.
    if (forwarded == Forwarded::Stopped)
        return;
    if (forwarded == Forwarded::Abandoned) {
        cancel_abandoned_reply(reply, *cancellation, session_id, *log, token);
        if (!drain_abandoned(reply, session_id, *log, token))
            return;
    }
    discussion_diagnostics::log(*log, "discussion:reply:forward:end", core::json_object("sessionId", session_id));
    // Dropped before the callback is registered, so that of the two senders here only the one
    // inside the callback still holds the channel open.
    forwarding.reset();
    // The consumer's stream stays open until the outcome is there, held by whoever publishes it:
    // no thread waits for it meanwhile.
    agent_client::when_outcome_known(std::move(outcome),
                                     [last = std::move(sender)]() mutable { auto ended = std::move(last); });
}

}  // namespace talvaro::discussion::reply_delivery
