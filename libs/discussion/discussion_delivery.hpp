#pragma once

// Lets the router's own reply stream outlive a consumer that dropped it while the activity is
// still watched: items are then read and dropped, and once neither the reply nor the activity is
// held the router stream is dropped, which abandons the deliveries below it.

#include "core/channel.hpp"
#include "discussion/activity_interest.hpp"
#include "discussion/delivery_context.hpp"
#include "discussion/detail/detached_task.hpp"
#include "discussion/detail/linked_stop.hpp"
#include "discussion/discussion_payload.hpp"
#include "discussion/discussion_router.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace talvaro::discussion::discussion_delivery {

using RouterReplyItem = core::Result<DiscussionChunk, DiscussionError>;

// A router stream as the delivery task reads it: its wait for the next item ends early, with
// nothing, once `token` stops. Dropping it abandons whatever it waits for.
class RouterReplySource {
public:
    virtual ~RouterReplySource() = default;
    // Nothing at the end of the stream or once `token` has stopped.
    virtual std::optional<RouterReplyItem> next(std::stop_token token) = 0;
    // The next item and whatever further items the source holds already, appended to `out`;
    // false, appending nothing, where next() gives nothing.
    virtual bool next_batch(std::vector<RouterReplyItem>& out, std::stop_token token)
    {
        auto item = next(std::move(token));
        if (!item)
            return false;
        out.push_back(std::move(*item));
        return true;
    }
};

namespace detail {

// Held by the consumer's reply and by its activity; when the last of them goes, the delivery's
// token stops, so a task waiting deep inside the router stream wakes at once.
class Departure {
public:
    Departure() = default;
    Departure(const Departure&) = delete;
    Departure& operator=(const Departure&) = delete;
    ~Departure() { source_.request_stop(); }

    std::stop_token token() const noexcept { return source_.get_token(); }

private:
    std::stop_source source_;
};

struct DepartureHold {
    std::shared_ptr<Departure> departure;
};

}  // namespace detail

// The consumer's reply: a plain receiver, that also lets go of its share of the departure after
// the receiver itself has gone (the bases go in reverse order). Hold it as itself, not as a copy
// of its receiver base, or the departure is let go early.
class RouterReplyReceiver : private detail::DepartureHold, public core::Receiver<RouterReplyItem> {
public:
    // A receiver with no delivery task behind it.
    RouterReplyReceiver(core::Receiver<RouterReplyItem> receiver)  // NOLINT: converts by design
        : detail::DepartureHold{}, core::Receiver<RouterReplyItem>(std::move(receiver))
    {
    }
    RouterReplyReceiver(core::Receiver<RouterReplyItem> receiver, std::shared_ptr<detail::Departure> departure)
        : detail::DepartureHold{std::move(departure)}, core::Receiver<RouterReplyItem>(std::move(receiver))
    {
    }
    RouterReplyReceiver(RouterReplyReceiver&&) noexcept = default;
    RouterReplyReceiver& operator=(RouterReplyReceiver&& other) noexcept
    {
        if (this != &other) {
            RouterReplyReceiver replaced(std::move(*this));
            core::Receiver<RouterReplyItem>::operator=(std::move(other));
            departure = std::move(other.departure);
        }
        return *this;
    }
};

// The task body: the router stream's items go to the consumer, each waiting for room; once the
// consumer's reply is gone they are read and dropped while the activity is still watched. When
// `token` stops (both the reply and the activity gone, or the runner stopping) the router stream
// is dropped, which abandons the deliveries below it; no interrupt is sent from here.
inline void deliver(std::unique_ptr<RouterReplySource> router_reply, core::Sender<RouterReplyItem> sender,
                    std::stop_token token)
{
    bool abandoned = false;
    std::vector<RouterReplyItem> batch;
    for (;;) {
        batch.clear();
        if (!router_reply->next_batch(batch, token) || token.stop_requested())
            return;
        if (abandoned)
            continue;
        auto sent = sender.send_batch(batch, token);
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
RouterDelivery<Activity> start(const DeliveryContext& context, std::unique_ptr<RouterReplySource> router_reply,
                               core::Receiver<Activity> activity)
{
    auto [sender, receiver] = core::channel<RouterReplyItem>(1);
    auto departure = std::make_shared<detail::Departure>();
    auto departed = departure->token();
    auto [observed, interest] = activity_interest::observe(std::move(activity), departure);
    discussion::detail::spawn_detached(*context.tasks, "disc-router",
                                       [router_reply = std::move(router_reply), sender = std::move(sender),
                                        departed = std::move(departed)](std::stop_token token) mutable {
                                           discussion::detail::LinkedStop stop(std::move(token), std::move(departed));
                                           deliver(std::move(router_reply), std::move(sender), stop.token());
                                       });
    return RouterDelivery<Activity>{RouterReplyReceiver(std::move(receiver), std::move(departure)),
                                    std::move(observed)};
}

// The same over a router stream that arrives on a channel.
template <class Activity>
RouterDelivery<Activity> start(const DeliveryContext& context, core::Receiver<RouterReplyItem> router_reply,
                               core::Receiver<Activity> activity)
{
    struct ChannelSource final : RouterReplySource {
        explicit ChannelSource(core::Receiver<RouterReplyItem> r) : receiver(std::move(r)) {}
        std::optional<RouterReplyItem> next(std::stop_token token) override
        {
            auto item = receiver.recv(std::move(token));
            if (!item)
                return std::nullopt;
            return std::move(*item);
        }
        bool next_batch(std::vector<RouterReplyItem>& out, std::stop_token token) override
        {
            return receiver.recv_batch(out, std::move(token)).has_value();
        }
        core::Receiver<RouterReplyItem> receiver;
    };
    return start(context, std::make_unique<ChannelSource>(std::move(router_reply)), std::move(activity));
}

}  // namespace talvaro::discussion::discussion_delivery
