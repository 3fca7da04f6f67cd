/*
 * Reads an agent's permission request out of JSON and gives nothing as soon as one required part
 * is unusable. The JSON overload decodes the envelope and passes the view on; the view overload
 * checks method, id, params, session, tool call and options in that order. Required members go
 * through message_member, so a null one fails exactly like a missing one.
 */
#include "agent_client/acp/detail/acp_permission_message.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::agent_client {

namespace {

// The result points into `object`, so it must not be used after that JSON is changed or destroyed.
const nlohmann::json* message_member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Takes a value of whatever JSON type, unlike the members that must be strings.
std::optional<nlohmann::json> copied_member(const nlohmann::json& object, const char* key)
{
    if (const auto* value = message_member(object, key))
        return *value;
    return std::nullopt;
}

std::optional<PermissionOption> permission_option_from(const nlohmann::json& value)
{
    const auto* id = message_member(value, "optionId");
    const auto* name = message_member(value, "name");
    const auto* kind = message_member(value, "kind");
    if (!id || !name || !kind || !id->is_string() || !name->is_string() || !kind->is_string())
        return std::nullopt;
    return PermissionOption{id->get<std::string>(), name->get<std::string>(), kind->get<std::string>()};
}

}  // namespace

std::optional<PermissionToolCall> tool_call_from(const nlohmann::json& value)
{
    const auto* id = message_member(value, "toolCallId");
    if (!id || !id->is_string())
        return std::nullopt;
    PermissionToolCall tool_call;
    tool_call.tool_call_id = id->get<std::string>();
    // The title is optional: {"toolCallId":"t1","title":5} still gives tool call t1, with the
    // title left as constructed.
    if (const auto* title = message_member(value, "title"); title && title->is_string())
        tool_call.title = title->get<std::string>();
    tool_call.kind = copied_member(value, "kind");
    tool_call.status = copied_member(value, "status");
    tool_call.content = copied_member(value, "content");
    tool_call.locations = copied_member(value, "locations");
    tool_call.raw_input = copied_member(value, "rawInput");
    return tool_call;
}

std::optional<AgentPermissionRequest> permission_request_from(const nlohmann::json& message)
{
    const auto view = read_rpc_message(message);
    if (!view)
        return std::nullopt;
    return permission_request_from(*view);
}

std::optional<AgentPermissionRequest> permission_request_from(const RpcMessageView& message)
{
    // A message with this method but no id is a notification, which has no response to carry the
    // decision.
    if (message.method != "session/request_permission" || !message.id)
        return std::nullopt;
    auto request_id = AcpRequestId::from_wire(*message.id);
    if (!request_id)
        return std::nullopt;
    const auto* params = message.params;
    if (!params || !params->is_object())
        return std::nullopt;
    const auto* session_id = message_member(*params, "sessionId");
    if (!session_id || !session_id->is_string())
        return std::nullopt;
    const auto* tool_call_value = message_member(*params, "toolCall");
    if (!tool_call_value)
        return std::nullopt;
    auto tool_call = tool_call_from(*tool_call_value);
    if (!tool_call)
        return std::nullopt;
    const auto* options_value = message_member(*params, "options");
    if (!options_value || !options_value->is_array())
        return std::nullopt;
    std::vector<PermissionOption> options;
    // Unreadable options are skipped one by one and the rest keep their order: two options of
    // which the second lacks "name" give a list of one.
    for (const auto& element : *options_value)
        if (auto option = permission_option_from(element))
            options.push_back(std::move(*option));
    if (options.empty())
        return std::nullopt;

    // session_id points into the caller's const message and is copied; the locals are moved.
    return AgentPermissionRequest{session_id->get<std::string>(), std::move(*request_id), std::move(*tool_call),
                                  std::move(options)};
}

}  // namespace talvaro::agent_client
