#include "agent_client/permissions/permission_interface_types.hpp"

#include "core/expected.hpp"

#include <string>
#include <utility>
#include <vector>

namespace talvaro::agent_client {

namespace {

using domain::InterfaceTypeDescription;
using domain::TsField;
using domain::TsType;

constexpr const char* kPermissionSite = "agent_client/permissions/permission_types";
constexpr const char* kQuestionSite = "agent_client/permissions/agent_question_types";

TsField required(std::string key, TsType type)
{
    return {std::move(key), std::move(type), false};
}

TsField optional_nullable(std::string key, TsType type)
{
    return {std::move(key), TsType::nullable(std::move(type)), true};
}

std::vector<InterfaceTypeDescription> descriptions()
{
    using T = TsType;
    const auto json = [] { return T::reference("JsonValue"); };
    const auto text = [] { return T::string(); };
    std::vector<TsField> pending_fields = {
        required("acpRequestId", T::reference("AcpRequestId")),
        required("agentSessionId", text()),
        required("toolCall", T::reference("PermissionToolCall")),
        required("options", T::array(T::reference("PermissionOption"))),
    };
    for (const char* key : {"meetingId", "meetingMemberId", "agentMemberName", "agentProvider", "agentProductName"})
        pending_fields.push_back(optional_nullable(key, text()));
    pending_fields.push_back(required("id", text()));
    pending_fields.push_back(required("status", T::reference("PermissionRequestStatus")));

    std::vector<TsField> resolution_fields = {required("id", text()),
                                              required("status", T::reference("PermissionResolutionStatus"))};
    for (const char* key : {"meetingId", "meetingMemberId", "agentMemberName", "agentProvider", "agentProductName",
                            "agentSessionId", "selectedOptionId", "selectedOptionName", "selectedOptionKind", "toolTitle",
                            "reason"})
        resolution_fields.push_back(optional_nullable(key, text()));

    return {
        {"JsonValue", kPermissionSite, T::unknown()},
        {"AcpRequestId", kPermissionSite, T::union_of({T::string(), T::number()})},
        {"PermissionOption", kPermissionSite,
         T::object({required("optionId", text()), required("name", text()), required("kind", text())})},
        {"PermissionToolCall", kPermissionSite,
         T::object({required("toolCallId", text()), optional_nullable("title", text()), optional_nullable("kind", json()),
                    optional_nullable("status", json()), optional_nullable("content", json()),
                    optional_nullable("locations", json()), optional_nullable("rawInput", json())})},
        {"PermissionRequestStatus", kPermissionSite, T::literal("pending")},
        {"PendingPermissionRequest", kPermissionSite, T::object(std::move(pending_fields))},
        {"PermissionResolutionStatus", kPermissionSite, T::literal_union({"selected", "rejected", "cancelled", "failed"})},
        {"PermissionResolution", kPermissionSite, T::object(std::move(resolution_fields))},
        {"PendingAgentQuestion", kQuestionSite,
         T::object({required("id", text()), required("agentSessionId", text()), required("message", text()),
                    required("requestedSchema", json()), required("meetingId", T::nullable(text())),
                    required("meetingMemberId", T::nullable(text())), required("agentMemberName", T::nullable(text()))})},
        {"AgentQuestionResolution", kQuestionSite, T::object({required("id", text())})},
        {"AgentQuestionAction", kQuestionSite, T::literal_union({"accept", "decline"})},
    };
}

}  // namespace

std::expected<void, domain::InterfaceTypeError> register_permission_interface_types(domain::InterfaceTypeRegistry& registry)
{
    for (auto& description : descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::agent_client
