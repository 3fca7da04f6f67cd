#pragma once

// The one map from meeting id to meeting, shared by every meeting service and the discussion
// engine. Entries are added when a meeting is created and never removed while the process runs.
// The lock is held only for the caller's look-up or change, never across a wait.

#include "domain/meeting/meeting.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace talvaro::domain {

class MeetingCache {
public:
    using Meetings = std::unordered_map<std::string, Meeting>;

    // Runs `change` on the map with the lock held; `change` must not wait or call out.
    template <class F>
    decltype(auto) with_meetings(F&& change)
    {
        std::lock_guard lock(mutex_);
        return std::forward<F>(change)(meetings_);
    }

    // A copy of the meeting, or nothing.
    std::optional<Meeting> get(std::string_view meeting_id) const
    {
        std::lock_guard lock(mutex_);
        auto found = meetings_.find(std::string(meeting_id));
        if (found == meetings_.end())
            return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    Meetings meetings_;
};

}  // namespace talvaro::domain
