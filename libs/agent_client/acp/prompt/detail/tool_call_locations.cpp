#include "agent_client/acp/prompt/detail/tool_call_locations.hpp"

namespace talvaro::agent_client {

namespace {

const std::string* locations_string_member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void ToolCallLocations::record(const nlohmann::json& params)
{
    const auto* session_id = locations_string_member(params, "sessionId");
    if (!session_id)
        return;
    auto update_it = params.find("update");
    if (update_it == params.end())
        return;
    const auto& update = *update_it;
    const auto* kind = locations_string_member(update, "sessionUpdate");
    if (!kind || (*kind != "tool_call" && *kind != "tool_call_update"))
        return;
    const auto* tool_call_id = locations_string_member(update, "toolCallId");
    if (!tool_call_id)
        return;
    auto key = std::make_pair(*session_id, *tool_call_id);
    const auto* status = locations_string_member(update, "status");
    if (status && (*status == "failed" || *status == "completed")) {
        std::lock_guard lock(mutex_);
        locations_.erase(key);
        return;
    }
    auto locations = update.find("locations");
    if (locations == update.end() || locations->is_null())
        return;
    nlohmann::json copy = *locations;
    std::lock_guard lock(mutex_);
    locations_.insert_or_assign(std::move(key), std::move(copy));
}

void ToolCallLocations::complete_permission(nlohmann::json& message) const
{
    const auto* method = locations_string_member(message, "method");
    if (!method || *method != "session/request_permission")
        return;
    auto params = message.find("params");
    if (params == message.end())
        return;
    const auto* session_id = locations_string_member(*params, "sessionId");
    if (!session_id)
        return;
    auto tool_call = params->find("toolCall");
    if (tool_call == params->end() || !tool_call->is_object())
        return;
    auto existing = tool_call->find("locations");
    if (existing != tool_call->end() && !existing->is_null())
        return;
    const auto* tool_call_id = locations_string_member(*tool_call, "toolCallId");
    if (!tool_call_id)
        return;
    nlohmann::json copy;
    {
        std::lock_guard lock(mutex_);
        if (locations_.empty())
            return;
        auto it = locations_.find(std::make_pair(*session_id, *tool_call_id));
        if (it == locations_.end())
            return;
        copy = it->second;
    }
    (*tool_call)["locations"] = std::move(copy);
}

std::size_t ToolCallLocations::size() const
{
    std::lock_guard lock(mutex_);
    return locations_.size();
}

}  // namespace talvaro::agent_client
