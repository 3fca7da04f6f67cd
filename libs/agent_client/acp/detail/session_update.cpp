/*
 * Reads the params of a session update into a bundle of references and a kind. SessionUpdate::read
 * finds the update object first, since the kind is taken from it, while the session id comes from
 * the params themselves.
 */
#include "agent_client/acp/detail/session_update.hpp"

#include "agent_client/acp/detail/json_member.hpp"

namespace talvaro::agent_client {

namespace {

using namespace std::string_view_literals;

const std::string* string_member(const nlohmann::json& object, std::string_view key)
{
    return find_string_member(object, key);
}

const nlohmann::json& update_member(const nlohmann::json& params)
{
    // Static, so the reference handed out stays valid after the return; looking up "sessionUpdate"
    // in this null finds nothing and gives Absent.
    static const nlohmann::json kNull;
    const auto* update = find_member(params, "update"sv);
    return update ? *update : kNull;
}

}  // namespace

SessionUpdateKind session_update_kind(std::string_view text) noexcept
{
    if (text == "agent_message_chunk")
        return SessionUpdateKind::AgentMessageChunk;
    if (text == "agent_thought_chunk")
        return SessionUpdateKind::AgentThoughtChunk;
    if (text == "tool_call")
        return SessionUpdateKind::ToolCall;
    if (text == "tool_call_update")
        return SessionUpdateKind::ToolCallUpdate;
    if (text == "plan")
        return SessionUpdateKind::Plan;
    // Text that is present but not listed, even an empty string, is Other, never Absent.
    return SessionUpdateKind::Other;
}

SessionUpdateKind read_session_update_kind(const nlohmann::json& update) noexcept
{
    const auto* kind = string_member(update, "sessionUpdate"sv);
    return kind ? session_update_kind(*kind) : SessionUpdateKind::Absent;
}

SessionUpdate SessionUpdate::read(const nlohmann::json& params)
{
    const auto& update = update_member(params);
    return SessionUpdate{params, string_member(params, "sessionId"sv), update, read_session_update_kind(update)};
}

}  // namespace talvaro::agent_client
