#include "discussion/activity/activity_scope.hpp"

namespace talvaro::discussion {

std::pair<std::shared_ptr<ActivityScope>, ActivityStreamReceiver> ActivityScope::create(std::size_t count)
{
    auto [sender, receiver] = core::channel<DiscussionActivity>(kActivityScopeCapacity);
    core::WeakSender<DiscussionActivity> handle(sender);
    std::optional<ActivitySender> reserve;
    if (count != 0)
        reserve.emplace(std::move(sender));
    return {std::make_shared<ActivityScope>(std::move(handle), std::move(reserve), count), std::move(receiver)};
}

std::optional<ActivitySender> ActivityScope::register_sender()
{
    auto sender = handle_.upgrade();
    std::optional<ActivitySender> dropped;
    {
        std::lock_guard lock(mutex_);
        if (remaining_ != 0 && --remaining_ == 0)
            dropped = std::exchange(reserve_, std::nullopt);
    }
    return sender;
}

namespace activity_scope {

std::shared_ptr<domain::MeetingCache> meeting_snapshot(const std::vector<domain::Meeting>& meetings)
{
    auto cache = std::make_shared<domain::MeetingCache>();
    cache->with_meetings([&meetings](auto& map) {
        for (const auto& meeting : meetings)
            map[meeting.id] = meeting;
    });
    return cache;
}

}  // namespace activity_scope
}  // namespace talvaro::discussion
