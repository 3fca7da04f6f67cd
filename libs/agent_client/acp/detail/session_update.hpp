#pragma once

// The params of one "session/update" notification with the members that every consumer of it
// asks for, looked up once by the router instead of once per consumer.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace talvaro::agent_client {

// update."sessionUpdate", for the kinds the client tells apart.
enum class SessionUpdateKind {
    Absent,  // no update object, or no text "sessionUpdate"
    AgentMessageChunk,
    AgentThoughtChunk,
    ToolCall,
    ToolCallUpdate,
    Plan,
    Other,
};

struct SessionUpdate {
    // Refers into `params`, which must outlive it.
    static SessionUpdate read(const nlohmann::json& params);

    const nlohmann::json& params;
    const std::string* session_id = nullptr;  // params."sessionId" when it is a string
    const nlohmann::json& update;  // params."update", or null when params has none
    SessionUpdateKind kind = SessionUpdateKind::Absent;
};

SessionUpdateKind session_update_kind(std::string_view text) noexcept;
// The update's "sessionUpdate" as the kind it names.
SessionUpdateKind read_session_update_kind(const nlohmann::json& update) noexcept;

}  // namespace talvaro::agent_client
