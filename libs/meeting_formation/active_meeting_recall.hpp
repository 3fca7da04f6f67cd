#pragma once

// The recall of running meetings, shared by the interface's commands, meeting termination and
// member rejoin. One mutex, held for each whole call and never while waiting for anything else.

#include "meeting_formation/active_meeting_recall_store.hpp"

#include <mutex>

namespace talvaro::meeting_formation {

class ActiveMeetingRecall {
public:
    void record_host(std::string_view meeting_id, std::string text);
    void push(std::optional<domain::MeetingRecallEntry> entry, std::string_view meeting_id);
    std::uint64_t reserve_member(std::string_view meeting_id);
    void complete_member(std::string_view meeting_id, std::uint64_t sequence, std::string speaker, std::string text);
    void discard_member(std::string_view meeting_id, std::uint64_t sequence);
    void clear(std::string_view meeting_id);
    std::vector<domain::MeetingRecallEntry> entries(std::string_view meeting_id) const;

private:
    mutable std::mutex mutex_;
    ActiveMeetingRecallStore store_;
};

}  // namespace talvaro::meeting_formation
