#pragma once

// Reading the agent's "session/request_permission" request.

#include "agent_client/acp/acp_message.hpp"
#include "agent_client/permissions/permission_types.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace talvaro::agent_client {

// The tool call of a request; none when the value is no object or lacks a string "toolCallId".
std::optional<PermissionToolCall> tool_call_from(const nlohmann::json& value);

// The request in a decoded incoming message; none when the method differs or any rule fails
// (unusable id, params not an object, no string "sessionId", no readable "toolCall", no usable
// option). Members holding null count as absent.
std::optional<AgentPermissionRequest> permission_request_from(const RpcMessageView& message);
std::optional<AgentPermissionRequest> permission_request_from(const nlohmann::json& message);

}  // namespace talvaro::agent_client
