#pragma once

// Collects each member's visible reply of one command into one text for the meeting's recall, the
// transcript a rejoining member is given. A member's slot is reserved at its first reply chunk, so
// the recall keeps replies in the order they began, and filled when the reply is done.

#include "discussion/discussion_payload.hpp"
#include "meeting_formation/active_meeting_recall.hpp"
#include "meeting_formation/active_meeting_recall_store.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace talvaro::commands {

class MeetingRecallCollector {
public:
    MeetingRecallCollector(std::string meeting_id, std::shared_ptr<meeting_formation::ActiveMeetingRecall> recall);
    MeetingRecallCollector(const MeetingRecallCollector&) = delete;
    MeetingRecallCollector& operator=(const MeetingRecallCollector&) = delete;
    // Gives up every reply still pending: its slot is discarded.
    ~MeetingRecallCollector();

    // Delivery notices are ignored. A reply keeps at most kRecallEntryCutPoint bytes of text, cut
    // at a character boundary and followed by the truncation marker, so that the entry stays
    // within the recall's own limit.
    void record(const discussion::MessageChunkPayload& payload);

private:
    struct PendingReply {
        std::string member_name;
        std::string text;
        std::uint64_t sequence = 0;
        bool truncated = false;
    };

    std::string meeting_id_;
    std::shared_ptr<meeting_formation::ActiveMeetingRecall> recall_;
    std::map<std::string, PendingReply, std::less<>> pending_;
};

}  // namespace talvaro::commands
