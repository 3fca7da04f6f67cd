#pragma once

// The registry of running meeting activities. Sending, floor assignment and interruption take a
// shared activity and run side by side; a member rejoin takes the meeting's exclusive activity and
// runs alone. Meetings never affect each other.

#include "commands/meeting_activity_error.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace talvaro::commands {

class MeetingOperations;

// One running activity; destroying the guard ends it. Move-only.
class MeetingOperationGuard {
public:
    MeetingOperationGuard(MeetingOperationGuard&& other) noexcept = default;
    MeetingOperationGuard& operator=(MeetingOperationGuard&& other) noexcept;
    MeetingOperationGuard(const MeetingOperationGuard&) = delete;
    MeetingOperationGuard& operator=(const MeetingOperationGuard&) = delete;
    ~MeetingOperationGuard();

    const std::string& meeting_id() const noexcept { return meeting_id_; }

private:
    friend class MeetingOperations;
    MeetingOperationGuard(std::string meeting_id, std::shared_ptr<MeetingOperations> operations)
        : meeting_id_(std::move(meeting_id)), operations_(std::move(operations))
    {
    }

    std::string meeting_id_;
    std::shared_ptr<MeetingOperations> operations_;  // null once moved from
};

// Held through a shared_ptr (each guard keeps a reference), so build it with make_shared.
class MeetingOperations : public std::enable_shared_from_this<MeetingOperations> {
public:
    // Refused as an activity running while the meeting's exclusive activity runs, or when an
    // exclusive one is asked while anything runs there.
    core::Result<MeetingOperationGuard, MeetingActivityError> begin(std::string_view meeting_id, bool exclusive);

    // How many activities of the meeting run now (0: the meeting has no entry).
    std::size_t running(std::string_view meeting_id) const;

private:
    friend class MeetingOperationGuard;
    struct MeetingActivity {
        std::size_t count = 0;
        bool exclusive = false;
    };

    void release(const std::string& meeting_id) noexcept;

    mutable std::mutex mutex_;
    std::map<std::string, MeetingActivity, std::less<>> activities_;
};

}  // namespace talvaro::commands
