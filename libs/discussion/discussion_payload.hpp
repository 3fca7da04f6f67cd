#pragma once

// The items of every discussion reply stream and the two payloads the interface receives for a
// streaming reply.

#include "agent_client/agent_client.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace talvaro::discussion {

enum class MessageDeliveryStatus { Queued, Delivering };

// "queued" or "delivering".
std::string_view to_wire(MessageDeliveryStatus status) noexcept;

struct DiscussionChunk {
    domain::SupportedModelConfigurations model_configuration;
    std::string member_id;  // the meeting member's id, not the agent member's
    std::string member_name;
    std::string delta;  // empty in a delivery-state chunk
    bool done = false;
    std::optional<MessageDeliveryStatus> delivery;
    friend bool operator==(const DiscussionChunk&, const DiscussionChunk&) = default;
};

struct MessageChunkPayload {
    std::optional<std::string> response_id;
    std::optional<MessageDeliveryStatus> delivery;
    domain::SupportedModelConfigurations model_configuration;
    std::string meeting_id;
    std::string member_id;
    std::string member_name;
    std::string delta;
    bool done = false;
};

struct MessageErrorPayload {
    std::optional<std::string> response_id;
    std::string meeting_id;
    std::optional<std::string> member_id;
    std::string code;
    std::string message;
};

// Keys in the interface's order; an absent optional key is left out, never written as null.
void to_json(nlohmann::ordered_json& out, const MessageChunkPayload& payload);
void to_json(nlohmann::ordered_json& out, const MessageErrorPayload& payload);

DiscussionChunk delivery_chunk(const domain::MeetingMember& member, MessageDeliveryStatus status);
DiscussionChunk discussion_chunk(const domain::MeetingMember& member, agent_client::ReplyChunkFromAgent chunk);

}  // namespace talvaro::discussion
