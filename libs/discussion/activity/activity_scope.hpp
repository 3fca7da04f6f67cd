#pragma once

// The one activity stream of a router call. It stays open until the announced number of
// deliveries have registered and each has dropped its sender.

#include "core/channel.hpp"
#include "discussion/activity/discussion_activity.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/meeting/meeting_cache.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace talvaro::discussion {

inline constexpr std::size_t kActivityScopeCapacity = 64;

using ActivitySender = core::Sender<DiscussionActivity>;
using ActivityStreamReceiver = core::Receiver<DiscussionActivity>;

class ActivityScope {
public:
    // With a count of 0 the stream ends at once.
    static std::pair<std::shared_ptr<ActivityScope>, ActivityStreamReceiver> create(std::size_t count);

    // A sender while any sender still exists. The last announced registration drops the reserve.
    std::optional<ActivitySender> register_sender();

    explicit ActivityScope(core::WeakSender<DiscussionActivity> handle, std::optional<ActivitySender> reserve,
                           std::size_t count)
        : handle_(std::move(handle)), reserve_(std::move(reserve)), remaining_(count)
    {
    }

private:
    core::WeakSender<DiscussionActivity> handle_;
    std::mutex mutex_;
    std::optional<ActivitySender> reserve_;
    std::size_t remaining_;
};

namespace activity_scope {

// A cache holding only these meetings: the router's own view of them for one call.
std::shared_ptr<domain::MeetingCache> meeting_snapshot(const std::vector<domain::Meeting>& meetings);

}  // namespace activity_scope
}  // namespace talvaro::discussion
