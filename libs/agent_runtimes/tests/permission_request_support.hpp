#pragma once

// What the permission handler suites share: the names of the broker and request types, and a
// request about one tool call.

#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_client/permissions/permission_types.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace talvaro::agent_runtimes::permission_request_support {

namespace fs = std::filesystem;
using nlohmann::json;

// Session "s" asks about tool call "call" of `kind` with `raw_input`, offering a one-time approval
// and a refusal.
inline agent_client::AgentPermissionRequest tool_call_request(std::optional<json> kind, std::optional<json> raw_input,
                                                              std::int64_t id = 1)
{
    agent_client::AgentPermissionRequest request;
    request.session_id = "s";
    request.request_id = agent_client::AcpRequestId::number(id);
    request.tool_call.tool_call_id = "call";
    request.tool_call.kind = std::move(kind);
    request.tool_call.raw_input = std::move(raw_input);
    request.options = {{"once", "Once", "allow_once"}, {"no", "No", "reject_once"}};
    return request;
}

using agent_client::AgentInteractionBroker;
using agent_client::AgentPermissionRequest;
using agent_client::PendingPermissionRequest;
using agent_client::PermissionOption;
using agent_client::PermissionResponder;

}  // namespace talvaro::agent_runtimes::permission_request_support
