/*
 * Describes the permission and question records as TypeScript types and hands the descriptions one
 * at a time to the caller's registry. They mirror by hand the JSON form of the records, so a key
 * added or renamed in a record's to_json has to be changed here as well. Two helpers decide
 * whether a key is always present or may be missing, and the list built with them puts a type
 * after the ones it refers to. Registration stops at the first error.
 */
#include "agent_client/permissions/permission_interface_types.hpp"

#include "core/result.hpp"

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

// The false stands for a key that is present in every record. A value that may be null under such
// a key needs T::nullable around its type, as the meeting keys of PendingAgentQuestion have.
TsField permission_field(std::string key, TsType type)
{
    return {std::move(key), std::move(type), false};
}

// Allows both a missing key and a null. An empty optional leaves its key out, but a tool call
// whose raw_input holds a JSON null is written with "rawInput": null.
TsField permission_optional_field(std::string key, TsType type)
{
    return {std::move(key), TsType::nullable(std::move(type)), true};
}

std::vector<InterfaceTypeDescription> permission_type_descriptions()
{
    using T = TsType;
    const auto json = [] { return T::reference("JsonValue"); };
    const auto text = [] { return T::string(); };
    std::vector<TsField> pending_fields = {
        permission_field("acpRequestId", T::reference("AcpRequestId")),
        permission_field("agentSessionId", text()),
        permission_field("toolCall", T::reference("PermissionToolCall")),
        permission_field("options", T::array(T::reference("PermissionOption"))),
    };
    // These keys go in before "id" and "status" because the record's to_json writes them in that
    // order; the resolution below starts with "id" and "status" for the same reason.
    for (const char* key : {"meetingId", "meetingMemberId", "agentMemberName", "agentProvider", "agentProductName"})
        pending_fields.push_back(permission_optional_field(key, text()));
    pending_fields.push_back(permission_field("id", text()));
    pending_fields.push_back(permission_field("status", T::reference("PermissionRequestStatus")));

    std::vector<TsField> resolution_fields = {permission_field("id", text()),
                                              permission_field("status", T::reference("PermissionResolutionStatus"))};
    for (const char* key :
         {"meetingId", "meetingMemberId", "agentMemberName", "agentProvider", "agentProductName", "agentSessionId",
          "selectedOptionId", "selectedOptionName", "selectedOptionKind", "toolTitle", "reason"})
        resolution_fields.push_back(permission_optional_field(key, text()));

    // A new entry belongs below the types it names in T::reference: PendingPermissionRequest, for
    // instance, needs AcpRequestId, PermissionToolCall, PermissionOption and
    // PermissionRequestStatus above it.
    return {
        {"JsonValue", kPermissionSite, T::unknown()},
        {"AcpRequestId", kPermissionSite, T::union_of({T::string(), T::number()})},
        {"PermissionOption", kPermissionSite,
         T::object({permission_field("optionId", text()), permission_field("name", text()),
                    permission_field("kind", text())})},
        {"PermissionToolCall", kPermissionSite,
         T::object({permission_field("toolCallId", text()), permission_optional_field("title", text()),
                    permission_optional_field("kind", json()), permission_optional_field("status", json()),
                    permission_optional_field("content", json()), permission_optional_field("locations", json()),
                    permission_optional_field("rawInput", json())})},
        {"PermissionRequestStatus", kPermissionSite, T::literal("pending")},
        {"PendingPermissionRequest", kPermissionSite, T::object(std::move(pending_fields))},
        {"PermissionResolutionStatus", kPermissionSite,
         T::literal_union({"selected", "rejected", "cancelled", "failed"})},
        {"PermissionResolution", kPermissionSite, T::object(std::move(resolution_fields))},
        {"PendingAgentQuestion", kQuestionSite,
         T::object({permission_field("id", text()), permission_field("agentSessionId", text()),
                    permission_field("message", text()), permission_field("requestedSchema", json()),
                    permission_field("meetingId", T::nullable(text())),
                    permission_field("meetingMemberId", T::nullable(text())),
                    permission_field("agentMemberName", T::nullable(text()))})},
        {"AgentQuestionResolution", kQuestionSite, T::object({permission_field("id", text())})},
        {"AgentQuestionAction", kQuestionSite, T::literal_union({"accept", "decline"})},
    };
}

}  // namespace

core::Result<void, domain::InterfaceTypeError>
register_permission_interface_types(domain::InterfaceTypeRegistry& registry)
{
    // TRY returns the first error to the caller; descriptions registered before it are not taken
    // back out here.
    for (auto& description : permission_type_descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::agent_client
