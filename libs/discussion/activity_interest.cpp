#include "discussion/activity_interest.hpp"

#include <memory>

namespace talvaro::discussion {

using agent_client::ActivityChunkFromAgent;

ObservedActivity::ObservedActivity(ActivityReceiver inner, core::WatchSender<bool> interest)
    : inner_(std::move(inner)), interest_(std::move(interest))
{
}

ObservedActivity::ObservedActivity(ObservedActivity&& other) noexcept
    : inner_(std::exchange(other.inner_, std::nullopt)), interest_(std::exchange(other.interest_, std::nullopt))
{
}

ObservedActivity& ObservedActivity::operator=(ObservedActivity&& other) noexcept
{
    if (this != &other) {
        drop();
        inner_ = std::exchange(other.inner_, std::nullopt);
        interest_ = std::exchange(other.interest_, std::nullopt);
    }
    return *this;
}

ObservedActivity::~ObservedActivity()
{
    drop();
}

void ObservedActivity::drop() noexcept
{
    // In this order: whoever watches the flag must see "not observed" before the stream's end
    // reaches the producer, and the flag's last value must be false when its sender goes.
    if (interest_)
        interest_->send(false);
    inner_.reset();
    interest_.reset();
}

std::optional<ActivityChunkFromAgent> ObservedActivity::next(std::stop_token token)
{
    if (!inner_)
        return std::nullopt;
    auto item = inner_->recv(std::move(token));
    if (!item)
        return std::nullopt;
    return std::move(*item);
}

core::Result<ActivityChunkFromAgent, core::RecvError> ObservedActivity::try_next()
{
    if (!inner_)
        return std::unexpected(core::RecvError::Closed);
    return inner_->try_recv();
}

bool ObservedActivity::select_ready() const
{
    return !inner_ || inner_->select_ready();
}

void ObservedActivity::select_attach(core::detail::Notifier& notifier) const
{
    if (inner_)
        inner_->select_attach(notifier);
}

void ObservedActivity::select_detach(core::detail::Notifier& notifier) const
{
    if (inner_)
        inner_->select_detach(notifier);
}

agent_client::ActivityStream ObservedActivity::into_stream() &&
{
    return agent_client::ActivityStream::from_function(
        [self = std::make_unique<ObservedActivity>(std::move(*this))]() { return self->next(); });
}

namespace activity_interest {

std::pair<ObservedActivity, InterestReceiver> observe(ActivityReceiver inner)
{
    auto [sender, receiver] = core::watch<bool>(true);
    return {ObservedActivity(std::move(inner), std::move(sender)), std::move(receiver)};
}

}  // namespace activity_interest

ObservedActivity ended_activity()
{
    auto [sender, receiver] = core::channel<ActivityChunkFromAgent>(1);
    {
        auto gone = std::move(sender);
    }
    auto [interest, ignored] = core::watch<bool>(false);
    return ObservedActivity(std::move(receiver), std::move(interest));
}

}  // namespace talvaro::discussion
