/*
 * Keeps one queue of slots per meeting in the order of their reservation, and finds a slot again
 * by its sequence number. Texts are capped as they enter, and both ways of adding text end in a
 * trim that enforces the limits of the whole queue.
 */
#include "meeting_formation/active_meeting_recall_store.hpp"

#include <algorithm>
#include <limits>

namespace talvaro::meeting_formation {

std::string cap_recall_text(std::string text)
{
    if (text.size() <= kRecallEntryTextLimit)
        return text;
    // The marker is 27 bytes long, and 262,117 + 27 is exactly the limit of 262,144. Bytes of the
    // form 10xxxxxx continue a UTF-8 character, so the cut moves back to a first byte: if it falls
    // on the third byte of a character, it moves back two and drops that character whole.
    std::size_t cut = kRecallEntryCutPoint;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += kRecallTruncationMarker;
    return text;
}

std::uint64_t ActiveMeetingRecallStore::next_sequence()
{
    // One counter serves all meetings. At its maximum it wraps to 1, so 0 is not handed out.
    last_sequence_ = last_sequence_ == std::numeric_limits<std::uint64_t>::max() ? 1 : last_sequence_ + 1;
    return last_sequence_;
}

std::uint64_t ActiveMeetingRecallStore::push(std::string_view meeting_id,
                                             std::optional<domain::MeetingRecallEntry> entry)
{
    const auto sequence = next_sequence();
    // Creates the queue on a meeting's first push; the other methods use find, so they do not
    // bring a cleared meeting back.
    auto& queue = meetings_[std::string(meeting_id)];
    if (entry)
        entry->text = cap_recall_text(std::move(entry->text));
    queue.push_back(Slot{sequence, std::move(entry)});
    // When reserved slots alone fill the queue, the entry just pushed is the oldest completed one
    // and is dropped at once; its number then matches no slot.
    trim(queue);
    return sequence;
}

void ActiveMeetingRecallStore::complete(std::string_view meeting_id, std::uint64_t sequence,
                                        domain::MeetingRecallEntry entry)
{
    auto found = meetings_.find(std::string(meeting_id));
    if (found == meetings_.end())
        return;
    auto& queue = found->second;
    auto slot = std::find_if(queue.begin(), queue.end(), [&](const Slot& s) { return s.sequence == sequence; });
    // A reply may end after its slot was discarded or its meeting cleared; its text is then
    // dropped.
    if (slot == queue.end())
        return;
    entry.text = cap_recall_text(std::move(entry.text));
    slot->entry = std::move(entry);
    trim(queue);
}

void ActiveMeetingRecallStore::discard(std::string_view meeting_id, std::uint64_t sequence)
{
    auto found = meetings_.find(std::string(meeting_id));
    if (found == meetings_.end())
        return;
    std::erase_if(found->second, [&](const Slot& s) { return s.sequence == sequence; });
}

std::vector<domain::MeetingRecallEntry> ActiveMeetingRecallStore::entries(std::string_view meeting_id) const
{
    std::vector<domain::MeetingRecallEntry> out;
    auto found = meetings_.find(std::string(meeting_id));
    if (found == meetings_.end())
        return out;
    for (const auto& slot : found->second)
        if (slot.entry)
            out.push_back(*slot.entry);
    return out;
}

void ActiveMeetingRecallStore::clear(std::string_view meeting_id)
{
    meetings_.erase(std::string(meeting_id));
}

std::size_t ActiveMeetingRecallStore::slot_count(std::string_view meeting_id) const
{
    auto found = meetings_.find(std::string(meeting_id));
    return found == meetings_.end() ? 0 : found->second.size();
}

void ActiveMeetingRecallStore::trim(Queue& queue)
{
    std::size_t completed_bytes = 0;
    for (const auto& slot : queue)
        if (slot.entry)
            completed_bytes += slot.entry->text.size();
    // Oldest completed first; the scan restarts where the last removal was, since nothing before
    // it holds an entry.
    auto from = queue.begin();
    while (!queue.empty()) {
        // Both limits are inclusive. Five texts of 262,144 bytes make 1,310,720; dropping the
        // oldest leaves 1,048,576, which may stay.
        if (queue.size() <= kRecallSlotLimit && completed_bytes <= kRecallCompletedTextLimit)
            return;
        auto oldest = std::find_if(from, queue.end(), [](const Slot& s) { return s.entry.has_value(); });
        // Only reserved slots are left, so the queue may stay above the slot limit rather than
        // lose a reply in progress.
        if (oldest == queue.end())
            return;
        completed_bytes -= oldest->entry->text.size();
        // Erasing from a deque can invalidate its iterators, so the scan goes on from the one that
        // erase returns.
        from = queue.erase(oldest);
    }
}

}  // namespace talvaro::meeting_formation
