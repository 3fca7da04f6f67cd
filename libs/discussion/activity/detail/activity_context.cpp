#include "discussion/activity/detail/activity_context.hpp"

namespace talvaro::discussion {

void ActivityContext::emit(DiscussionActivityUpdate update, std::stop_token token) const
{
    std::uint32_t sequence = 0;
    {
        std::lock_guard lock(counter->mutex);
        sequence = ++counter->value;
    }
    if (!sender)
        return;
    // A closed scope means nobody watches any more.
    core::discard(
        sender->send(DiscussionActivity{meeting_id, member_id, response_id, sequence, std::move(update)}, token));
}

}  // namespace talvaro::discussion
