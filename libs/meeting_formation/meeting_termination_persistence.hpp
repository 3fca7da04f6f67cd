#pragma once

// Recording that a meeting was left, once per meeting.

#include "domain/meeting/meeting.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace talvaro::meeting_formation {

class MeetingTerminationPersistence {
public:
    virtual ~MeetingTerminationPersistence() = default;
    // Whether the leave was recorded.
    virtual bool leave_meeting(const domain::Meeting& meeting, std::string left_at) = 0;
};

// Leaves through the live meeting's persistence; its error is reported only as a failure.
class ActiveMeetingTerminationPersistence final : public MeetingTerminationPersistence {
public:
    explicit ActiveMeetingTerminationPersistence(
        std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence);
    bool leave_meeting(const domain::Meeting& meeting, std::string left_at) override;

private:
    std::shared_ptr<meeting_transcript_persistence::ActiveMeetingPersistence> persistence_;
};

class TerminationPersistence {
public:
    explicit TerminationPersistence(std::shared_ptr<MeetingTerminationPersistence> persistence);
    // True once the meeting's leave is recorded (now or by an earlier close).
    bool persist(const domain::Meeting& meeting);

private:
    std::shared_ptr<MeetingTerminationPersistence> persistence_;
    std::mutex left_mutex_;
    std::set<std::string, std::less<>> left_meetings_;
};

void set_insert(std::mutex& mutex, std::set<std::string, std::less<>>& set, std::string_view meeting_id);
bool set_contains(std::mutex& mutex, const std::set<std::string, std::less<>>& set, std::string_view meeting_id);

}  // namespace talvaro::meeting_formation
