/*
 * Builds an activity stream that is over from the start, with its interest already false.
 */
#include "discussion/activity_interest.hpp"

namespace talvaro::discussion {

ObservedActivity ended_activity()
{
    auto [sender, receiver] = core::channel<agent_client::ActivityChunkFromAgent>(1);
    {
        // Destroying the sender closes the channel.
        auto gone = std::move(sender);
    }
    auto [interest, ignored] = core::watch<bool>(false);
    return ObservedActivity(std::move(receiver), std::move(interest));
}

}  // namespace talvaro::discussion
