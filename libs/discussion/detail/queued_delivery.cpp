/*
 * Turns a delivery into one pull-driven stream that gives a start marker for a queued message and
 * then the filtered reply. The work happens inside next(), on the reader's thread; there is no
 * task of its own. The reply receiver is shared between the start check, the filter's source and
 * the caller.
 */
#include "discussion/detail/queued_delivery.hpp"

#include "core/select.hpp"
#include "discussion/detail/reply_filter.hpp"

#include <memory>

namespace talvaro::discussion::queued_delivery {

using agent_client::ReplyItem;

namespace {

struct UpdatesState {
    std::optional<StartReceiver> started;
    std::optional<ObservedActivity> activity;
    std::shared_ptr<ReplyReceiver> raw;
    agent_client::ReplyStream filtered;

    std::optional<ReplyUpdate> next()
    {
        activity.reset();
        if (started) {
            // Signal first: it is sent before the prompt, so a reply item never precedes it.
            auto first = core::select_first(std::stop_token{}, *started, *raw);
            // Null means that the signal ended without firing, so the same call goes on to read
            // the reply instead of giving a marker.
            if (first && *first == 0) {
                auto fired = started->try_take();
                started.reset();
                if (fired)
                    return ReplyUpdate(std::optional<agent_client::ReplyChunkFromAgent>{});
            } else {
                // With the signal dropped, later calls go straight to the reply and a marker can
                // no longer appear in its middle.
                started.reset();
            }
        }
        auto item = filtered.next();
        if (!item)
            return std::nullopt;
        if (!*item)
            return ReplyUpdate(std::unexpected(std::move(item->error())));
        return ReplyUpdate(std::optional<agent_client::ReplyChunkFromAgent>(std::move(**item)));
    }
};

}  // namespace

ReplyUpdateStream reply_updates(HostMessageDelivery delivery)
{
    std::shared_ptr<ReplyReceiver> unused;
    return reply_updates(std::move(delivery), unused);
}

ReplyUpdateStream reply_updates(HostMessageDelivery delivery, std::shared_ptr<ReplyReceiver>& reply)
{
    {
        auto unused = std::move(delivery.outcome);
    }
    auto state = std::make_unique<UpdatesState>();
    // For a message that was not queued the signal stays in the delivery, so no marker is given.
    if (delivery.queued && delivery.started)
        state->started.emplace(std::move(*delivery.started));
    state->activity.emplace(std::move(delivery.activity));
    // Shared so that the receiver outlives whichever of the stream and the caller lets go first.
    state->raw = std::make_shared<ReplyReceiver>(std::move(delivery.reply));
    reply = state->raw;
    state->filtered = filter_reply(agent_client::ReplyStream::from_function(
        [raw = state->raw]() -> std::optional<ReplyItem> { return raw->recv(); }));
    return ReplyUpdateStream::from_function([state = std::move(state)]() { return state->next(); });
}

}  // namespace talvaro::discussion::queued_delivery
