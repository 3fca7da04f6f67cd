#pragma once

// Lets the router's own reply stream outlive a consumer that dropped it while the activity is
// still watched: items are then read and dropped, and once neither the reply nor the activity is
// held the router stream is dropped, which abandons the deliveries below it.

#include "core/channel.hpp"
#include "core/receiver_closed.hpp"
#include "core/select.hpp"
#include "discussion/activity_interest.hpp"
#include "discussion/delivery_context.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/discussion_payload.hpp"
#include "discussion/discussion_router.hpp"

#include <stop_token>
#include <utility>

namespace talvaro::discussion::discussion_delivery {

using RouterReplyItem = core::Result<DiscussionChunk, DiscussionError>;
using RouterReplyReceiver = core::Receiver<RouterReplyItem>;

// The task body. Where several events are ready the order does not matter; the consumer's
// departure is looked at first.
inline void deliver(RouterReplyReceiver router_reply, core::Sender<RouterReplyItem> sender, InterestReceiver interest,
                    std::stop_token token)
{
    const auto consumer_gone = core::receiver_closed(sender);
    bool abandoned = false;
    auto interested = [&interest] { return interest.borrow_and_update() && !interest.is_closed(); };
    for (;;) {
        if (abandoned && !interested())
            return;  // dropping the router stream abandons what runs below it
        auto first = abandoned ? core::select_first(token, interest, router_reply)
                               : core::select_first(token, consumer_gone, router_reply);
        if (!first)
            return;
        if (*first == 0) {
            abandoned = true;
            continue;
        }
        auto item = router_reply.try_recv();
        if (!item) {
            if (item.error() == core::RecvError::Closed)
                return;
            continue;
        }
        if (abandoned)
            continue;
        auto sent = sender.send(std::move(*item), token);
        if (!sent) {
            if (sent.error() == core::ChannelError::Stopped)
                return;
            abandoned = true;
        }
    }
}

template <class Activity>
struct RouterDelivery {
    RouterReplyReceiver reply;
    ObservedStream<Activity> activity;
};

// Spawns `deliver` on the context's runner; the consumer gets the reply over a channel of one
// item and the activity observed.
template <class Activity>
RouterDelivery<Activity> start(const DeliveryContext& context, RouterReplyReceiver router_reply,
                               core::Receiver<Activity> activity)
{
    auto [sender, receiver] = core::channel<RouterReplyItem>(1);
    auto [observed, interest] = activity_interest::observe(std::move(activity));
    detail::spawn_detached(*context.tasks, "disc-router",
                           [router_reply = std::move(router_reply), sender = std::move(sender),
                            interest = std::move(interest)](std::stop_token token) mutable {
                               deliver(std::move(router_reply), std::move(sender), std::move(interest),
                                       std::move(token));
                           });
    return RouterDelivery<Activity>{std::move(receiver), std::move(observed)};
}

}  // namespace talvaro::discussion::discussion_delivery
