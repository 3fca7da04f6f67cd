/*
 * Wraps each store operation in one lock, so threads that share the object see each change whole.
 * A member's reply takes two calls: the number from reserve_member goes back, with the same
 * meeting id, to complete_member or discard_member. Host text is complete from the start and needs
 * one call.
 */
#include "meeting_formation/active_meeting_recall.hpp"

namespace talvaro::meeting_formation {

void ActiveMeetingRecall::record_host(std::string_view meeting_id, std::string text)
{
    std::lock_guard lock(mutex_);
    // The absent speaker tells host text from a member's reply, which carries a name.
    store_.push(meeting_id, domain::MeetingRecallEntry{std::move(text), std::nullopt});
}

void ActiveMeetingRecall::push(std::optional<domain::MeetingRecallEntry> entry, std::string_view meeting_id)
{
    std::lock_guard lock(mutex_);
    store_.push(meeting_id, std::move(entry));
}

std::uint64_t ActiveMeetingRecall::reserve_member(std::string_view meeting_id)
{
    std::lock_guard lock(mutex_);
    return store_.push(meeting_id, std::nullopt);
}

void ActiveMeetingRecall::complete_member(std::string_view meeting_id, std::uint64_t sequence, std::string speaker,
                                          std::string text)
{
    std::lock_guard lock(mutex_);
    store_.complete(meeting_id, sequence, domain::MeetingRecallEntry{std::move(text), std::move(speaker)});
}

void ActiveMeetingRecall::discard_member(std::string_view meeting_id, std::uint64_t sequence)
{
    std::lock_guard lock(mutex_);
    store_.discard(meeting_id, sequence);
}

void ActiveMeetingRecall::clear(std::string_view meeting_id)
{
    std::lock_guard lock(mutex_);
    store_.clear(meeting_id);
}

std::vector<domain::MeetingRecallEntry> ActiveMeetingRecall::entries(std::string_view meeting_id) const
{
    std::lock_guard lock(mutex_);
    // Returns copies, so the caller can go on using them after the lock is released.
    return store_.entries(meeting_id);
}

}  // namespace talvaro::meeting_formation
