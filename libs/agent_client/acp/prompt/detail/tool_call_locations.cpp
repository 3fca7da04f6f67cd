/*
 * Remembers the locations of running tool calls and fills them into permission requests that lack
 * them. record stores or replaces an entry under session id and tool call id and erases it once
 * the call has completed or failed; complete_permission copies the entry into the message. The map
 * is guarded by the mutex, while the atomic count beside it lets messages pass without locking
 * when nothing is stored.
 */
#include "agent_client/acp/prompt/detail/tool_call_locations.hpp"

namespace talvaro::agent_client {

namespace {

// The pointer leads into `object` and holds only while that value is alive and unchanged. A
// non-object, a missing key and a non-string all give null, so callers need no type check first.
const std::string* locations_string_member(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void ToolCallLocations::record(const nlohmann::json& params)
{
    record(SessionUpdate::read(params));
}

void ToolCallLocations::record(const SessionUpdate& update_params)
{
    if (update_params.kind != SessionUpdateKind::ToolCall && update_params.kind != SessionUpdateKind::ToolCallUpdate)
        return;
    const auto* session_id = update_params.session_id;
    if (!session_id)
        return;
    const auto& update = update_params.update;
    const auto* tool_call_id = locations_string_member(update, "toolCallId");
    if (!tool_call_id)
        return;
    const KeyView key{*session_id, *tool_call_id};
    const auto* status = locations_string_member(update, "status");
    // A finished call loses its entry, even if this same update carries locations, so the map does
    // not grow with finished calls.
    if (status && (*status == "failed" || *status == "completed")) {
        std::lock_guard lock(mutex_);
        if (auto it = locations_.find(key); it != locations_.end())
            locations_.erase(it);
        count_.store(locations_.size(), std::memory_order_relaxed);
        return;
    }
    auto locations = update.find("locations");
    // An update without locations leaves the earlier ones in place; an empty array is a value and
    // replaces them.
    if (locations == update.end() || locations->is_null())
        return;
    // Copied before the lock is taken, to keep the JSON copy out of the locked section.
    nlohmann::json copy = *locations;
    std::lock_guard lock(mutex_);
    if (auto it = locations_.find(key); it != locations_.end())
        it->second = std::move(copy);
    else
        locations_.emplace(Key(*session_id, *tool_call_id), std::move(copy));
    count_.store(locations_.size(), std::memory_order_relaxed);
}

void ToolCallLocations::complete_permission(nlohmann::json& message) const
{
    // Relaxed order is enough for this shortcut, since the map itself is read only under the
    // mutex.
    if (count_.load(std::memory_order_relaxed) == 0)
        return;
    const auto* method = locations_string_member(message, "method");
    if (!method || *method != "session/request_permission")
        return;
    auto params = message.find("params");
    if (params == message.end())
        return;
    // Params that are not an object end here, before find is called on them.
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
    // Filled under the lock, since another thread may replace or erase the entry as soon as it is
    // released.
    nlohmann::json copy;
    {
        std::lock_guard lock(mutex_);
        if (locations_.empty())
            return;
        auto it = locations_.find(KeyView(*session_id, *tool_call_id));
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
