#pragma once

// What has been said in each running meeting, oldest first, within fixed limits: a slot is
// reserved when a member's reply starts and filled when it ends, so a reply keeps its place
// even when later ones complete first. Not thread-safe; ActiveMeetingRecall locks it.

#include "domain/meeting/meeting_recall_markdown.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvaro::meeting_formation {

inline constexpr std::size_t kRecallEntryTextLimit = 262'144;
inline constexpr std::size_t kRecallEntryCutPoint = 262'117;
inline constexpr std::string_view kRecallTruncationMarker = "\n\n[Later content truncated]";
inline constexpr std::size_t kRecallSlotLimit = 4'096;
inline constexpr std::size_t kRecallCompletedTextLimit = 1'048'576;

// A text over the limit cut at a character boundary with the marker appended.
std::string cap_recall_text(std::string text);

class ActiveMeetingRecallStore {
public:
    struct Slot {
        std::uint64_t sequence = 0;
        std::optional<domain::MeetingRecallEntry> entry;  // none: a reply still streaming
    };
    using Queue = std::deque<Slot>;

    std::uint64_t push(std::string_view meeting_id, std::optional<domain::MeetingRecallEntry> entry);
    void complete(std::string_view meeting_id, std::uint64_t sequence, domain::MeetingRecallEntry entry);
    void discard(std::string_view meeting_id, std::uint64_t sequence);
    std::vector<domain::MeetingRecallEntry> entries(std::string_view meeting_id) const;
    void clear(std::string_view meeting_id);
    // Drops the oldest completed slots until the queue is within the limits; reserved slots stay.
    static void trim(Queue& queue);

    // For tests and for starting the counter near its end.
    std::uint64_t last_sequence() const { return last_sequence_; }
    void set_last_sequence(std::uint64_t value) { last_sequence_ = value; }
    std::size_t slot_count(std::string_view meeting_id) const;

private:
    std::uint64_t next_sequence();

    std::unordered_map<std::string, Queue> meetings_;
    std::uint64_t last_sequence_ = 0;
};

}  // namespace talvaro::meeting_formation
