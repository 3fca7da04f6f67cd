#pragma once

// The checks a round and a floor make of their meeting snapshot.

#include "discussion/discussion_router.hpp"
#include "domain/meeting/meeting.hpp"

#include <optional>
#include <string_view>

namespace talvaro::discussion::detail {

inline bool is_ready(const std::optional<domain::Meeting>& meeting)
{
    return meeting && meeting->status == domain::MeetingStatus::Active;
}

inline RouterReplyItem not_ready()
{
    return std::unexpected(DiscussionError(DiscussionErrorCode::StreamFailure, "meeting-not-ready"));
}

}  // namespace talvaro::discussion::detail
