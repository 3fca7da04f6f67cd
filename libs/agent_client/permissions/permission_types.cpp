/*
 * Turns permission records into the JSON that the interface reads, and JSON-RPC ids from their
 * wire form into AcpRequestId and back. The record writers build an ordered object key by key and
 * rely on the smaller to_json overloads for nested ids, options, tool calls and statuses. Absent
 * optionals go through put_optional_member, which leaves the key out. The responder wraps the two
 * callables that answer an agent, and interaction_id joins session and request id into the id used
 * by the Host.
 */
#include "agent_client/permissions/permission_types.hpp"

#include <limits>
#include <utility>

namespace talvaro::agent_client {

// Naming the alternative fixes the kind of id here, so a text of digits such as "7" stays a text
// and goes back to the agent as a string.
AcpRequestId AcpRequestId::text(std::string value)
{
    return AcpRequestId(std::variant<std::int64_t, std::string>(std::in_place_type<std::string>, std::move(value)));
}

AcpRequestId AcpRequestId::number(std::int64_t value)
{
    return AcpRequestId(std::variant<std::int64_t, std::string>(std::in_place_type<std::int64_t>, value));
}

std::optional<AcpRequestId> AcpRequestId::from_wire(const nlohmann::json& id)
{
    if (id.is_string())
        return text(id.get<std::string>());
    // Has to come before the is_number_integer test, which is true for unsigned values too and
    // would let a large one be converted to a negative number.
    if (id.is_number_unsigned()) {
        const auto value = id.get<std::uint64_t>();
        // 9223372036854775807 still passes; 9223372036854775808 gives none.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return number(static_cast<std::int64_t>(value));
    }
    // Only signed values get here, such as -3, and they fit as they are.
    if (id.is_number_integer())
        return number(id.get<std::int64_t>());
    // A number stored as floating point ends here even when it is whole, so 1.0 gives none.
    return std::nullopt;
}

// The kind of id is lost in this form: number 7 and text "7" both give 7. Use wire() for anything
// sent back to the agent.
std::string AcpRequestId::display() const
{
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return std::to_string(*value);
    return std::get<std::string>(value_);
}

nlohmann::json AcpRequestId::wire() const
{
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return *value;
    return std::get<std::string>(value_);
}

PermissionResponder::PermissionResponder(std::function<void(std::string)> select, std::function<void()> cancel)
    : select_(std::make_shared<const std::function<void(std::string)>>(std::move(select))),
      cancel_(std::make_shared<const std::function<void()>>(std::move(cancel)))
{
}

// An empty callable is skipped, since calling an empty std::function throws. No record is kept of
// earlier calls, so each call to select or cancel reaches its callable again.
void PermissionResponder::select(std::string option_id) const
{
    if (*select_)
        (*select_)(std::move(option_id));
}

void PermissionResponder::cancel() const
{
    if (*cancel_)
        (*cancel_)();
}

std::string_view to_wire(PermissionRequestStatus)
{
    return "pending";
}

std::string_view to_wire(PermissionResolutionStatus status)
{
    // Without a default label a compiler can warn when a new enumerator has no case; the return
    // after the switch serves only values outside the enumerators.
    switch (status) {
    case PermissionResolutionStatus::Selected: return "selected";
    case PermissionResolutionStatus::Rejected: return "rejected";
    case PermissionResolutionStatus::Cancelled: return "cancelled";
    case PermissionResolutionStatus::Failed: return "failed";
    }
    return "failed";
}

namespace {

// Only an empty optional drops the key; an empty string that is present is written as "".
void put_optional_member(nlohmann::ordered_json& out, const char* key, const std::optional<std::string>& value)
{
    if (value)
        out[key] = *value;
}

// The held value is converted from the sorted json type to the ordered one. An optional that holds
// a JSON null counts as present and is written as null.
void put_optional_member(nlohmann::ordered_json& out, const char* key, const std::optional<nlohmann::json>& value)
{
    if (value)
        out[key] = nlohmann::ordered_json(*value);
}

}  // namespace

void to_json(nlohmann::json& out, const AcpRequestId& id)
{
    out = id.wire();
}

void to_json(nlohmann::ordered_json& out, const AcpRequestId& id)
{
    out = nlohmann::ordered_json(id.wire());
}

void to_json(nlohmann::ordered_json& out, const PermissionOption& option)
{
    out = nlohmann::ordered_json::object();
    out["optionId"] = option.option_id;
    out["name"] = option.name;
    out["kind"] = option.kind;
}

void to_json(nlohmann::ordered_json& out, const PermissionToolCall& tool_call)
{
    out = nlohmann::ordered_json::object();
    out["toolCallId"] = tool_call.tool_call_id;
    put_optional_member(out, "title", tool_call.title);
    put_optional_member(out, "kind", tool_call.kind);
    put_optional_member(out, "status", tool_call.status);
    put_optional_member(out, "content", tool_call.content);
    put_optional_member(out, "locations", tool_call.locations);
    put_optional_member(out, "rawInput", tool_call.raw_input);
}

void to_json(nlohmann::ordered_json& out, PermissionRequestStatus status)
{
    out = to_wire(status);
}

// ordered_json keeps keys in the order of insertion, so the order of these statements is the order
// on the wire.
void to_json(nlohmann::ordered_json& out, const PendingPermissionRequest& request)
{
    out = nlohmann::ordered_json::object();
    out["acpRequestId"] = request.acp_request_id;
    out["agentSessionId"] = request.agent_session_id;
    out["toolCall"] = request.tool_call;
    // Set before the loop so that a request without options still carries "options": [].
    out["options"] = nlohmann::ordered_json::array();
    for (const auto& option : request.options)
        out["options"].push_back(option);
    put_optional_member(out, "meetingId", request.meeting_id);
    put_optional_member(out, "meetingMemberId", request.meeting_member_id);
    put_optional_member(out, "agentMemberName", request.agent_member_name);
    put_optional_member(out, "agentProvider", request.agent_provider);
    put_optional_member(out, "agentProductName", request.agent_product_name);
    out["id"] = request.id;
    out["status"] = request.status;
}

void to_json(nlohmann::ordered_json& out, PermissionResolutionStatus status)
{
    out = to_wire(status);
}

void to_json(nlohmann::ordered_json& out, const PermissionResolution& resolution)
{
    out = nlohmann::ordered_json::object();
    out["id"] = resolution.id;
    out["status"] = resolution.status;
    put_optional_member(out, "meetingId", resolution.meeting_id);
    put_optional_member(out, "meetingMemberId", resolution.meeting_member_id);
    put_optional_member(out, "agentMemberName", resolution.agent_member_name);
    put_optional_member(out, "agentProvider", resolution.agent_provider);
    put_optional_member(out, "agentProductName", resolution.agent_product_name);
    put_optional_member(out, "agentSessionId", resolution.agent_session_id);
    put_optional_member(out, "selectedOptionId", resolution.selected_option_id);
    put_optional_member(out, "selectedOptionName", resolution.selected_option_name);
    put_optional_member(out, "selectedOptionKind", resolution.selected_option_kind);
    put_optional_member(out, "toolTitle", resolution.tool_title);
    put_optional_member(out, "reason", resolution.reason);
}

// Session "s1" with request number 7 gives "s1:7". The text id "7" gives the same result, because
// display() drops the kind.
std::string interaction_id(std::string_view session_id, const AcpRequestId& request_id)
{
    std::string id(session_id);
    id += ':';
    id += request_id.display();
    return id;
}

}  // namespace talvaro::agent_client
