#pragma once

// One member's emitter within one router call; its numbers are shared by every delivery of the
// member in that call.

#include "discussion/activity/activity_scope.hpp"
#include "discussion/activity/discussion_activity.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace talvaro::discussion {

struct ActivityCounter {
    std::mutex mutex;
    std::uint32_t value = 0;
};

struct ActivityContext {
    std::string meeting_id;
    std::string member_id;
    std::string response_id;
    std::shared_ptr<ActivityCounter> counter;
    std::optional<ActivitySender> sender;  // absent once the scope has ended

    // Numbers the record and sends it, waiting for room; dropped silently once nobody reads.
    void emit(DiscussionActivityUpdate update, std::stop_token token = {}) const;
};

}  // namespace talvaro::discussion
