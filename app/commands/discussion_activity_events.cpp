/*
 * Serialises discussion payloads as ordered JSON and passes them to the general event emitters,
 * adding log fields for chunks and activities. Each call is independent and keeps no state.
 */
#include "commands/discussion_activity_events.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {

void emit_discussion_chunk(const EventEmitter& events, logging::MainLog& log,
                           const discussion::MessageChunkPayload& payload)
{
    // The log fields come from a callable that refers to `payload`, so they are built only if it
    // is called.
    emit_discussion_chunk_event(events, log, nlohmann::ordered_json(payload), payload.done, [&payload] {
        return nlohmann::json{{"subsystem", "discussion"},
                              {"meetingId", payload.meeting_id},
                              {"memberId", payload.member_id},
                              {"done", payload.done}};
    });
}

void emit_activity(const EventEmitter& events, logging::MainLog& log, const discussion::DiscussionActivity& activity)
{
    nlohmann::json fields{{"subsystem", "discussion"},
                          {"meetingId", activity.meeting_id},
                          {"memberId", activity.member_id},
                          {"responseId", activity.response_id},
                          {"sequence", activity.sequence}};
    emit_discussion_activity(events, log, nlohmann::ordered_json(activity), std::move(fields));
}

void emit_discussion_error(const EventEmitter& events, const discussion::MessageErrorPayload& payload)
{
    // The JSON argument selects the overload that takes JSON, not this function again.
    emit_discussion_error(events, nlohmann::ordered_json(payload));
}

}  // namespace talvaro::commands
