/*
 * Counts the running activities per meeting and hands out guards that end them. begin adds to a
 * meeting's count under the mutex, and the guard's destructor calls release, which takes it off
 * again and drops the entry at zero. Two shared activities give a count of 2, and an exclusive one
 * is refused until both guards are gone.
 */
#include "commands/meeting_operations.hpp"

namespace talvaro::commands {

MeetingOperationGuard& MeetingOperationGuard::operator=(MeetingOperationGuard&& other) noexcept
{
    if (this != &other) {
        // Takes over the activity held so far and releases it when this block ends. Simply
        // overwriting the members would leave that activity counted for good.
        MeetingOperationGuard ended(std::move(*this));
        meeting_id_ = std::move(other.meeting_id_);
        operations_ = std::move(other.operations_);
    }
    return *this;
}

MeetingOperationGuard::~MeetingOperationGuard()
{
    if (operations_)
        operations_->release(meeting_id_);
}

core::Result<MeetingOperationGuard, MeetingActivityError> MeetingOperations::begin(std::string_view meeting_id,
                                                                                   bool exclusive)
{
    {
        std::lock_guard lock(mutex_);
        auto entry = activities_.find(meeting_id);
        if (entry == activities_.end())
            entry = activities_.emplace(std::string(meeting_id), MeetingActivity{}).first;
        auto& activity = entry->second;
        // A refused entry always has a running activity, so no empty entry is left behind.
        if (activity.exclusive || (exclusive && activity.count > 0))
            return std::unexpected(MeetingActivityError::activity_running());
        ++activity.count;
        activity.exclusive = exclusive;
    }
    return MeetingOperationGuard(std::string(meeting_id), shared_from_this());
}

std::size_t MeetingOperations::running(std::string_view meeting_id) const
{
    std::lock_guard lock(mutex_);
    const auto entry = activities_.find(meeting_id);
    return entry == activities_.end() ? 0 : entry->second.count;
}

void MeetingOperations::release(const std::string& meeting_id) noexcept
{
    std::lock_guard lock(mutex_);
    const auto entry = activities_.find(meeting_id);
    if (entry == activities_.end())
        return;
    // Erasing the last activity's entry also clears its exclusive flag.
    if (entry->second.count <= 1)
        activities_.erase(entry);
    else
        --entry->second.count;
}

}  // namespace talvaro::commands
