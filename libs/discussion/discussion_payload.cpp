/*
 * Writes the two payloads as JSON with a fixed key order, and builds the items of a reply stream
 * from a member and either a delivery status or a piece of the agent's text.
 */
#include "discussion/discussion_payload.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::discussion {

std::string_view to_wire(MessageDeliveryStatus status) noexcept
{
    switch (status) {
    case MessageDeliveryStatus::Queued: return "queued";
    case MessageDeliveryStatus::Delivering: return "delivering";
    }
    // Reached only by a value outside the enum.
    return "queued";
}

void to_json(nlohmann::ordered_json& out, const MessageChunkPayload& payload)
{
    // Starting from a new object drops whatever `out` held; from here the order of the assignments
    // is the order of the keys.
    out = nlohmann::ordered_json::object();
    if (payload.response_id)
        out["responseId"] = *payload.response_id;
    if (payload.delivery)
        out["delivery"] = to_wire(*payload.delivery);
    domain::to_json(out["modelConfiguration"], payload.model_configuration);
    out["meetingId"] = payload.meeting_id;
    out["memberId"] = payload.member_id;
    out["memberName"] = payload.member_name;
    out["delta"] = payload.delta;
    out["done"] = payload.done;
}

void to_json(nlohmann::ordered_json& out, const MessageErrorPayload& payload)
{
    out = nlohmann::ordered_json::object();
    if (payload.response_id)
        out["responseId"] = *payload.response_id;
    out["meetingId"] = payload.meeting_id;
    if (payload.member_id)
        out["memberId"] = *payload.member_id;
    out["code"] = payload.code;
    out["message"] = payload.message;
}

DiscussionChunk delivery_chunk(const domain::MeetingMember& member, MessageDeliveryStatus status)
{
    // The empty delta and `done` false keep a status from adding text or ending the reply.
    return DiscussionChunk{member.model_configuration, member.id, member.name(), {}, false, status};
}

DiscussionChunk discussion_chunk(const domain::MeetingMember& member, agent_client::ReplyChunkFromAgent chunk)
{
    // No delivery status: that is what tells a text chunk from a status chunk.
    return DiscussionChunk{member.model_configuration, member.id,  member.name(),
                           std::move(chunk.delta),     chunk.done, std::nullopt};
}

}  // namespace talvaro::discussion
