#pragma once

// The reply forwarder's view of the agent's reply: the reply itself, whether the consumer still
// watches the activity, and whether the consumer has given up the reply.

#include "agent_client/agent_client.hpp"
#include "core/channel.hpp"
#include "discussion/activity_interest.hpp"

#include <optional>

namespace talvaro::discussion {

struct ProviderReply {
    agent_client::ReplyStream agent_reply;
    std::optional<InterestReceiver> interest;
    bool abandoned = false;

    // Marks the reply abandoned; the activity interest as it stands now (a closed flag is false).
    bool abandon();
    // The interest as it stands now, marked seen.
    bool interest_now();
};

}  // namespace talvaro::discussion
