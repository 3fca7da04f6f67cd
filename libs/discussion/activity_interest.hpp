#pragma once

// An activity stream that tells its producer whether anybody still holds it: the interest flag
// reads true while the stream is held and false from the moment it is dropped.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "core/select.hpp"
#include "core/watch.hpp"

#include <optional>
#include <stop_token>
#include <utility>

namespace talvaro::discussion {

using ActivityReceiver = core::Receiver<agent_client::ActivityChunkFromAgent>;
using InterestReceiver = core::WatchReceiver<bool>;

class ObservedActivity {
public:
    ObservedActivity(ActivityReceiver inner, core::WatchSender<bool> interest);
    ObservedActivity(ObservedActivity&& other) noexcept;
    ObservedActivity& operator=(ObservedActivity&& other) noexcept;
    ObservedActivity(const ObservedActivity&) = delete;
    ObservedActivity& operator=(const ObservedActivity&) = delete;
    // Sets the flag false, then drops the inner stream, then the flag's sender.
    ~ObservedActivity();

    // The inner stream's items; nullopt at its end or when `token` stops the wait.
    std::optional<agent_client::ActivityChunkFromAgent> next(std::stop_token token = {});
    core::Result<agent_client::ActivityChunkFromAgent, core::RecvError> try_next();

    // Selectable: ready when an item is there or the stream has ended.
    bool select_ready() const;
    void select_attach(core::detail::Notifier& notifier) const;
    void select_detach(core::detail::Notifier& notifier) const;

    // For pull-only consumers; the stream owns this object, so dropping it ends the interest.
    agent_client::ActivityStream into_stream() &&;

private:
    void drop() noexcept;

    std::optional<ActivityReceiver> inner_;
    std::optional<core::WatchSender<bool>> interest_;
};

namespace activity_interest {
std::pair<ObservedActivity, InterestReceiver> observe(ActivityReceiver inner);
}  // namespace activity_interest

// A stream that has already ended, with its interest already over.
ObservedActivity ended_activity();

}  // namespace talvaro::discussion
