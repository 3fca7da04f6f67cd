#pragma once

// An activity stream that tells its producer whether anybody still holds it: the interest flag
// reads true while the stream is held and false from the moment it is dropped.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "core/select.hpp"
#include "core/watch.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace talvaro::discussion {

using InterestReceiver = core::WatchReceiver<bool>;

template <class T>
class ObservedStream {
public:
    // `companion` is let go last, after the interest has turned false and the stream has gone.
    ObservedStream(core::Receiver<T> inner, core::WatchSender<bool> interest, std::shared_ptr<void> companion = {})
        : inner_(std::move(inner)), interest_(std::move(interest)), companion_(std::move(companion))
    {
    }
    ObservedStream(ObservedStream&& other) noexcept
        : inner_(std::exchange(other.inner_, std::nullopt)), interest_(std::exchange(other.interest_, std::nullopt)),
          companion_(std::move(other.companion_))
    {
    }
    ObservedStream& operator=(ObservedStream&& other) noexcept
    {
        if (this != &other) {
            ObservedStream replaced(std::move(*this));
            inner_ = std::exchange(other.inner_, std::nullopt);
            interest_ = std::exchange(other.interest_, std::nullopt);
            companion_ = std::move(other.companion_);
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
        inner_.reset();
        interest_.reset();
        companion_.reset();
    }

    // The inner stream's items; nullopt at its end or when `token` stops the wait.
    std::optional<T> next(std::stop_token token = {})
    {
        if (!inner_)
            return std::nullopt;
        auto item = inner_->recv(std::move(token));
        if (!item)
            return std::nullopt;
        return std::move(*item);
    }
    core::Result<T, core::RecvError> try_next()
    {
        if (!inner_)
            return std::unexpected(core::RecvError::Closed);
        return inner_->try_recv();
    }

    // Selectable: ready when an item is there or the stream has ended.
    bool select_ready() const { return !inner_ || inner_->select_ready(); }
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
    std::optional<core::Receiver<T>> inner_;
    std::optional<core::WatchSender<bool>> interest_;
    std::shared_ptr<void> companion_;
};

using ActivityReceiver = core::Receiver<agent_client::ActivityChunkFromAgent>;
using ObservedActivity = ObservedStream<agent_client::ActivityChunkFromAgent>;

namespace activity_interest {

template <class T>
std::pair<ObservedStream<T>, InterestReceiver> observe(core::Receiver<T> inner, std::shared_ptr<void> companion = {})
{
    auto [sender, receiver] = core::watch<bool>(true);
    return {ObservedStream<T>(std::move(inner), std::move(sender), std::move(companion)), std::move(receiver)};
}

}  // namespace activity_interest

}  // namespace talvaro::discussion
