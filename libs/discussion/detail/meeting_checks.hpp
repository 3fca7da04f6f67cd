#pragma once

// The checks a round and a floor make of their meeting snapshot and of a reply's text.

#include "discussion/discussion_router.hpp"
#include "discussion/reply_filter.hpp"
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

inline bool is_blank(std::string_view text)
{
    return trim_unicode_whitespace(text).empty();
}

}  // namespace talvaro::discussion::detail
