#pragma once

// An activity stream that tells its producer whether anybody still holds it: the interest flag
// reads true while the stream is held and false from the moment it is dropped.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "core/select.hpp"
#include "core/watch.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace talvaro::discussion {

using InterestReceiver = core::WatchReceiver<bool>;

template <class T>
class ObservedStream {
public:
    // `companion` is let go last, after the interest has turned false and the stream has gone.
    ObservedStream(agent_client::AgentStream<T> inner, core::WatchSender<bool> interest,
                   std::shared_ptr<void> companion = {})
        : inner_(std::move(inner)), interest_(std::move(interest)), companion_(std::move(companion))
    {
    }
    ObservedStream(core::Receiver<T> inner, core::WatchSender<bool> interest, std::shared_ptr<void> companion = {})
        : ObservedStream(agent_client::AgentStream<T>::from_receiver(std::move(inner)), std::move(interest),
                         std::move(companion))
    {
    }
    ObservedStream(ObservedStream&& other) noexcept
        : inner_(std::exchange(other.inner_, std::nullopt)), interest_(std::exchange(other.interest_, std::nullopt)),
          companion_(std::move(other.companion_)), taken_(std::move(other.taken_))
    {
    }
    ObservedStream& operator=(ObservedStream&& other) noexcept
    {
        if (this != &other) {
            ObservedStream replaced(std::move(*this));
            inner_ = std::exchange(other.inner_, std::nullopt);
            interest_ = std::exchange(other.interest_, std::nullopt);
            companion_ = std::move(other.companion_);
            taken_ = std::move(other.taken_);
        }
        return *this;
    }
    ObservedStream(const ObservedStream&) = delete;
    ObservedStream& operator=(const ObservedStream&) = delete;
    // In this order, written out rather than left to member order: whoever watches the flag
    // must see "not observed" before the stream's end reaches the producer, and the flag's last
    // value must be false when its sender goes.
    ~ObservedStream()
    {
        if (interest_)
            interest_->send(false);
        taken_.clear();
        inner_.reset();
        interest_.reset();
        companion_.reset();
    }

    // The inner stream's items; nullopt at its end or when `token` stops the wait.
    std::optional<T> next(std::stop_token token = {})
    {
        for (;;) {
            auto item = try_next();
            if (item)
                return std::move(*item);
            if (item.error() == core::RecvError::Closed)
                return std::nullopt;
            if (!core::select_first(token, *this))
                return std::nullopt;
        }
    }
    core::Result<T, core::RecvError> try_next()
    {
        if (taken_.empty()) {
            if (!inner_)
                return std::unexpected(core::RecvError::Closed);
            const auto polled = inner_->poll_batch(taken_.items);
            if (polled == agent_client::StreamPoll::Empty)
                return std::unexpected(core::RecvError::Empty);
            if (polled == agent_client::StreamPoll::Ended)
                return std::unexpected(core::RecvError::Closed);
        }
        T item = std::move(taken_.front());
        taken_.pop_front();
        return item;
    }

    // Selectable: ready when an item is there or the stream has ended.
    bool select_ready() const { return !taken_.empty() || !inner_ || inner_->select_ready(); }
    void select_attach(core::detail::Notifier& notifier) const
    {
        if (inner_)
            inner_->select_attach(notifier);
    }
    void select_detach(core::detail::Notifier& notifier) const
    {
        if (inner_)
            inner_->select_detach(notifier);
    }

    // For pull-only consumers; the stream owns this object, so dropping it ends the interest.
    agent_client::AgentStream<T> into_stream() &&
    {
        return agent_client::AgentStream<T>::from_function(
            [self = std::make_unique<ObservedStream>(std::move(*this))]() { return self->next(); });
    }

private:
    // What one poll took, handed out one item at a time.
    struct Taken {
        Taken() = default;
        Taken(Taken&& other) noexcept : items(std::move(other.items)), at(std::exchange(other.at, 0))
        {
            other.items.clear();
        }
        Taken& operator=(Taken&& other) noexcept
        {
            items = std::move(other.items);
            at = std::exchange(other.at, 0);
            other.items.clear();
            return *this;
        }
        bool empty() const noexcept { return at == items.size(); }
        T& front() { return items[at]; }
        void pop_front()
        {
            if (++at == items.size())
                clear();
        }
        void clear()
        {
            items.clear();
            at = 0;
        }
        std::vector<T> items;
        std::size_t at = 0;
    };

    std::optional<agent_client::AgentStream<T>> inner_;
    std::optional<core::WatchSender<bool>> interest_;
    std::shared_ptr<void> companion_;
    Taken taken_;
};

using ActivityReceiver = core::Receiver<agent_client::ActivityChunkFromAgent>;
using ObservedActivity = ObservedStream<agent_client::ActivityChunkFromAgent>;

namespace activity_interest {

template <class T>
std::pair<ObservedStream<T>, InterestReceiver> observe(agent_client::AgentStream<T> inner,
                                                       std::shared_ptr<void> companion = {})
{
    auto [sender, receiver] = core::watch<bool>(true);
    return {ObservedStream<T>(std::move(inner), std::move(sender), std::move(companion)), std::move(receiver)};
}

template <class T>
std::pair<ObservedStream<T>, InterestReceiver> observe(core::Receiver<T> inner, std::shared_ptr<void> companion = {})
{
    return observe(agent_client::AgentStream<T>::from_receiver(std::move(inner)), std::move(companion));
}

}  // namespace activity_interest

}  // namespace talvaro::discussion
