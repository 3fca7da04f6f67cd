#pragma once

// The discussion streams' items as interface events, each emit with its log fields.

#include "commands/events.hpp"
#include "discussion/activity/discussion_activity.hpp"
#include "discussion/discussion_payload.hpp"
#include "logging/main_log.hpp"

namespace talvaro::commands {

// "discussion-chunk-event"; the lines carry "subsystem", "meetingId", "memberId" and "done".
void emit_discussion_chunk(const EventEmitter& events, logging::MainLog& log,
                           const discussion::MessageChunkPayload& payload);
// "discussion-activity-event"; a failure's line carries "subsystem", "meetingId", "memberId",
// "responseId" and "sequence".
void emit_activity(const EventEmitter& events, logging::MainLog& log, const discussion::DiscussionActivity& activity);
// "discussion-error-event"; a failed emit is not logged.
void emit_discussion_error(const EventEmitter& events, const discussion::MessageErrorPayload& payload);

}  // namespace talvaro::commands
