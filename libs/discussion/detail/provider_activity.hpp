#pragma once

// The activity of a Host message: fed from its delivery's observed activity into the Host
// message's own channel, and the Host message's outcome published once that feed has ended.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "discussion/activity_interest.hpp"

#include <cstddef>
#include <stop_token>

namespace talvaro::discussion::provider_activity {

inline constexpr std::size_t kHostActivityCapacity = 64;

// The host activity channel's receiver as the Host message's (observed) activity stream.
std::pair<ObservedActivity, InterestReceiver> activity_channel(ActivityReceiver receiver);

// The task body: forwards until the host receiver is gone or the operation's activity ends (once
// the outcome is present, the activity ends with the operation); then drops both activity ends
// and publishes the outcome as the Host message's.
void deliver(ObservedActivity operation_activity, core::Sender<agent_client::ActivityChunkFromAgent> host_activity,
             agent_client::OperationOutcome operation_outcome, agent_client::OutcomePublisher host_outcome,
             std::stop_token token);

}  // namespace talvaro::discussion::provider_activity
