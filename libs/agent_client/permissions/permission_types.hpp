#pragma once

// Records that carry an agent's permission request from the protocol side to the Host and the
// outcome back, with their wire forms for the web interface.

#include <nlohmann/json.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::agent_client {

// The JSON-RPC id of a request the agent sent: a text or a signed 64-bit number. The two
// alternatives stay distinct (7 and "7" differ) although both display as 7.
class AcpRequestId {
public:
    static AcpRequestId text(std::string value);
    static AcpRequestId number(std::int64_t value);

    // A JSON string gives the text alternative, a JSON integer that fits a signed 64-bit number
    // the number alternative; anything else (null, a fraction, a larger integer) gives none.
    static std::optional<AcpRequestId> from_wire(const nlohmann::json& id);

    bool is_text() const { return std::holds_alternative<std::string>(value_); }
    bool is_number() const { return std::holds_alternative<std::int64_t>(value_); }

    // The decimal number, or the text unchanged.
    std::string display() const;
    // A bare JSON string or number, without a tag.
    nlohmann::json wire() const;

    friend bool operator==(const AcpRequestId&, const AcpRequestId&) = default;
    friend auto operator<=>(const AcpRequestId&, const AcpRequestId&) = default;

private:
    explicit AcpRequestId(std::variant<std::int64_t, std::string> value) : value_(std::move(value)) {}
    std::variant<std::int64_t, std::string> value_;

    friend struct std::hash<AcpRequestId>;
};

struct PermissionOption {
    std::string option_id{};
    std::string name{};
    std::string kind{};

    friend bool operator==(const PermissionOption&, const PermissionOption&) = default;
};

struct PermissionToolCall {
    std::string tool_call_id{};
    std::optional<std::string> title{};
    std::optional<nlohmann::json> kind{};
    std::optional<nlohmann::json> status{};
    std::optional<nlohmann::json> content{};
    std::optional<nlohmann::json> locations{};
    std::optional<nlohmann::json> raw_input{};

    friend bool operator==(const PermissionToolCall&, const PermissionToolCall&) = default;
};

// What the protocol side hands on; never sent to the interface as such.
struct AgentPermissionRequest {
    std::string session_id{};
    AcpRequestId request_id = AcpRequestId::number(0);
    PermissionToolCall tool_call{};
    std::vector<PermissionOption> options{};

    friend bool operator==(const AgentPermissionRequest&, const AgentPermissionRequest&) = default;
};

// The means to answer one agent request. Copies share both callables; either may be called from
// any thread. Dropping a responder sends nothing by itself.
class PermissionResponder {
public:
    PermissionResponder(std::function<void(std::string)> select, std::function<void()> cancel);

    void select(std::string option_id) const;
    void cancel() const;

private:
    std::shared_ptr<const std::function<void(std::string)>> select_;
    std::shared_ptr<const std::function<void()>> cancel_;
};

// The meeting setting of one agent session.
struct MeetingInteractionContext {
    std::string meeting_id{};
    std::string meeting_member_id{};
    std::string agent_member_name{};
    std::optional<std::string> agent_provider{};
    std::optional<std::string> agent_product_name{};

    friend bool operator==(const MeetingInteractionContext&, const MeetingInteractionContext&) = default;
};

enum class PermissionRequestStatus { Pending };

struct PendingPermissionRequest {
    AcpRequestId acp_request_id = AcpRequestId::number(0);
    std::string agent_session_id{};
    PermissionToolCall tool_call{};
    std::vector<PermissionOption> options{};
    std::optional<std::string> meeting_id{};
    std::optional<std::string> meeting_member_id{};
    std::optional<std::string> agent_member_name{};
    std::optional<std::string> agent_provider{};
    std::optional<std::string> agent_product_name{};
    std::string id{};
    PermissionRequestStatus status = PermissionRequestStatus::Pending;

    friend bool operator==(const PendingPermissionRequest&, const PendingPermissionRequest&) = default;
};

enum class PermissionResolutionStatus { Selected, Rejected, Cancelled, Failed };

struct PermissionResolution {
    std::string id{};
    PermissionResolutionStatus status = PermissionResolutionStatus::Selected;
    std::optional<std::string> meeting_id{};
    std::optional<std::string> meeting_member_id{};
    std::optional<std::string> agent_member_name{};
    std::optional<std::string> agent_provider{};
    std::optional<std::string> agent_product_name{};
    std::optional<std::string> agent_session_id{};
    std::optional<std::string> selected_option_id{};
    std::optional<std::string> selected_option_name{};
    std::optional<std::string> selected_option_kind{};
    std::optional<std::string> tool_title{};
    std::optional<std::string> reason{};

    friend bool operator==(const PermissionResolution&, const PermissionResolution&) = default;
};

std::string_view to_wire(PermissionRequestStatus status);
std::string_view to_wire(PermissionResolutionStatus status);

// Wire forms: members in declared order, absent optionals left out, held JSON values written as
// they are (their objects in ascending key order).
void to_json(nlohmann::json& out, const AcpRequestId& id);
void to_json(nlohmann::ordered_json& out, const AcpRequestId& id);
void to_json(nlohmann::ordered_json& out, const PermissionOption& option);
void to_json(nlohmann::ordered_json& out, const PermissionToolCall& tool_call);
void to_json(nlohmann::ordered_json& out, PermissionRequestStatus status);
void to_json(nlohmann::ordered_json& out, const PendingPermissionRequest& request);
void to_json(nlohmann::ordered_json& out, PermissionResolutionStatus status);
void to_json(nlohmann::ordered_json& out, const PermissionResolution& resolution);

// The id under which the Host sees a request or question of a session: "<session>:<display>".
std::string interaction_id(std::string_view session_id, const AcpRequestId& request_id);

}  // namespace talvaro::agent_client

template <>
struct std::hash<talvaro::agent_client::AcpRequestId> {
    std::size_t operator()(const talvaro::agent_client::AcpRequestId& id) const noexcept
    {
        return std::hash<std::variant<std::int64_t, std::string>>{}(id.value_);
    }
};
