/*
 * Builds a fixed table of TypeScript type descriptions for the domain's records and feeds it to an
 * interface type registry. Small helpers turn enumerations into unions of their wire texts and
 * express whether a field's key may be missing and whether its value may be null. Records point at
 * one another by name only, so the table is plain data and the registry resolves the names when it
 * writes the declarations. The one function visible outside hands the descriptions over in table
 * order, which is also the order of the generated output.
 */
#include "domain/interface_types/domain_interface_types.hpp"

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/contracts/agent_installation_state.hpp"
#include "domain/contracts/common_skills.hpp"
#include "domain/contracts/database_status.hpp"
#include "domain/contracts/meeting_member_status_payload.hpp"
#include "domain/meeting/meeting.hpp"

namespace talvaro::domain {

namespace {

// The site strings are labels, not paths that get opened: the registry prints each as a comment
// line above its declaration. They also take part in the equality test for repeated registrations,
// so the same type under another site is refused as a conflict.
constexpr std::string_view kAgentTypesSite = "domain/agents/agent_types";
constexpr std::string_view kMeetingSite = "domain/meeting/meeting";
constexpr std::string_view kModelConfigurationSite = "domain/model_configuration/supported_model_configurations";
constexpr std::string_view kInstallationSite = "agent_installation_contracts/installation_model";

// The wire texts of an enumeration in declaration order.
template <class E>
TsType wire_union(std::size_t count)
{
    // The count is given by hand at each call and must match the enumeration. If an enumerator is
    // added and the count stays as it was, the new text is silently absent from the generated
    // union.
    std::vector<std::string> texts;
    // Casting the index relies on enumerators numbered from zero without gaps. For example, a
    // count of 2 converts the values 0 and 1 and yields two texts in that order.
    for (std::size_t i = 0; i < count; ++i)
        texts.emplace_back(to_wire(static_cast<E>(i)));
    // Each text becomes a quoted literal when rendered. With a count of 1 the union has a single
    // member and prints as just that literal, with no bar.
    return TsType::literal_union(std::move(texts));
}

TsField required(std::string key, TsType type)
{
    // The last value is the field's optional flag; false renders as "key: T", so the key has to be
    // present. Presence and null are separate matters: combined with a nullable type, as for
    // "reasoning", it gives "reasoning: string | null".
    return {std::move(key), std::move(type), false};
}

TsField optional(std::string key, TsType type)
{
    // Renders as "key?: T": the key may be left out, but null is not among the values the type
    // admits.
    return {std::move(key), std::move(type), true};
}

TsField optional_nullable(std::string key, TsType type)
{
    // Renders as "key?: T | null", for example "version?: string | null", so a missing key and an
    // explicit null both fit the type.
    return {std::move(key), TsType::nullable(std::move(type)), true};
}

TsType ref(std::string name)
{
    // Only the name is stored, and registering a type does not look it up. A misspelled name
    // therefore surfaces later, when typescript_declarations finds no registered type for it and
    // returns an error.
    return TsType::reference(std::move(name));
}

std::vector<InterfaceTypeDescription> domain_descriptions()
{
    const auto s = [](std::string_view site) { return std::string(site); };
    // The module name is appended to the common prefix, so "common_skills" becomes
    // "domain/contracts/common_skills". The string_view is converted explicitly because the
    // description holds an owning string.
    const auto contracts = [](std::string_view module) { return "domain/contracts/" + std::string(module); };
    using T = TsType;
    // Each entry gives name, site and type; the type parameters and the doc text keep their empty
    // defaults, so no doc comment is printed. Keep a new entry below the types it refers to, as
    // the header promises that order. A union with an inline object among its members, such as
    // CommonSkillsResult, is printed one member per line.
    return {
        {"AgentProvider", s(kAgentTypesSite), wire_union<AgentProvider>(3)},
        {"AgentProductName", s(kAgentTypesSite), wire_union<AgentProductName>(3)},
        {"AgentProduct", s(kAgentTypesSite),
         T::object({required("name", ref("AgentProductName")), optional_nullable("version", T::string())})},
        {"AgentProtocol", s(kAgentTypesSite), wire_union<AgentProtocol>(3)},
        {"AgentAuthMethod", s(kAgentTypesSite), wire_union<AgentAuthMethod>(2)},
        {"AgentLlm", s(kAgentTypesSite), T::object({required("name", T::string()), required("version", T::string())})},
        {"AgentType", s(kAgentTypesSite),
         T::object({required("provider", ref("AgentProvider")), optional_nullable("product", ref("AgentProduct")),
                    required("protocol", ref("AgentProtocol")), required("llm", ref("AgentLlm"))})},
        {"AgentMember", s(kAgentTypesSite),
         T::object({required("id", T::string()), required("name", T::string()), required("agentType", ref("AgentType")),
                    optional_nullable("authMethod", ref("AgentAuthMethod"))})},
        {"SupportedModelConfigurations", s(kModelConfigurationSite),
         T::object({required("agentProduct", ref("AgentProductName")), required("model", T::string()),
                    required("reasoning", T::nullable(T::string())), required("speed", T::nullable(T::string()))})},
        {"MeetingStatus", s(kMeetingSite), wire_union<MeetingStatus>(4)},
        {"MeetingMemberStatus", s(kMeetingSite), wire_union<MeetingMemberStatus>(5)},
        {"MeetingMemberErrorCode", s(kMeetingSite), wire_union<MeetingMemberErrorCode>(5)},
        {"TranscriptEntryType", s(kMeetingSite), wire_union<TranscriptEntryType>(4)},
        {"TranscriptEntrySpeakerType", s(kMeetingSite), wire_union<TranscriptEntrySpeakerType>(3)},
        {"MeetingMember", s(kMeetingSite),
         T::object({required("id", T::string()), required("meetingId", T::string()),
                    required("agentMemberId", T::string()), required("agentMember", ref("AgentMember")),
                    required("modelConfiguration", ref("SupportedModelConfigurations")),
                    optional_nullable("agentSessionId", T::string()), required("status", ref("MeetingMemberStatus")),
                    optional_nullable("errorCode", ref("MeetingMemberErrorCode")),
                    optional_nullable("errorMessage", T::string()), optional_nullable("joinedAt", T::string()),
                    optional_nullable("updatedAt", T::string())})},
        {"Meeting", s(kMeetingSite),
         T::object({required("id", T::string()), required("title", T::string()),
                    optional_nullable("subject", T::string()), required("status", ref("MeetingStatus")),
                    required("members", T::array(ref("MeetingMember"))), required("createdAt", T::string()),
                    optional_nullable("updatedAt", T::string())})},
        {"NewMeetingModelConfigurationSelection", contracts("new_meeting_model_configuration_selection"),
         T::object({required("agentMemberId", T::string()),
                    required("modelConfiguration", ref("SupportedModelConfigurations"))})},
        {"AddedMeetingFile", contracts("added_meeting_file"),
         T::object({required("name", T::string()), required("relativePath", T::string())})},
        {"CommonSkill", contracts("common_skills"),
         T::object({required("name", T::string()), required("description", T::string()),
                    required("filename", T::string()), required("content", T::string())})},
        {"CommonSkillError", contracts("common_skills"),
         T::object(
             {required("code", T::string()), required("message", T::string()), optional("filename", T::string())})},
        {"CommonSkillsUnavailableReason", contracts("common_skills"), wire_union<CommonSkillsUnavailableReason>(2)},
        {"CommonSkillsResult", contracts("common_skills"),
         T::union_of({
             T::object({required("status", T::literal("success")), required("skills", T::array(ref("CommonSkill")))}),
             T::object({required("status", T::literal("cancelled"))}),
             T::object({required("status", T::literal("unavailable")),
                        required("reason", ref("CommonSkillsUnavailableReason"))}),
             T::object({required("status", T::literal("failure")), required("error", ref("CommonSkillError"))}),
         })},
        {"AgentMeetingMemberNameAndProduct", contracts("agent_meeting_member_name_and_product"),
         T::object({required("name", T::string()), required("agentProduct", ref("AgentProductName"))})},
        {"ModelSelectionFailedStatusTag", contracts("meeting_member_status_payload"),
         wire_union<ModelSelectionFailedStatusTag>(1)},
        {"ModelSelectionFailedErrorCode", contracts("meeting_member_status_payload"),
         wire_union<ModelSelectionFailedErrorCode>(1)},
        {"OtherMeetingMemberErrorCode", contracts("meeting_member_status_payload"),
         wire_union<OtherMeetingMemberErrorCode>(4)},
        {"ModelSelectionFailedStatus", contracts("meeting_member_status_payload"),
         T::object({required("meetingId", T::string()), required("memberId", T::string()),
                    required("agentSessionId", T::nullable(T::string())), optional("joinedAt", T::string()),
                    required("updatedAt", T::string()), required("agentMemberName", T::string()),
                    required("status", ref("ModelSelectionFailedStatusTag")),
                    required("errorCode", ref("ModelSelectionFailedErrorCode")), required("errorMessage", T::string()),
                    required("modelConfiguration", ref("SupportedModelConfigurations"))})},
        {"MeetingMemberStatusPayload", contracts("meeting_member_status_payload"),
         T::union_of({
             ref("ModelSelectionFailedStatus"),
             T::object({required("meetingId", T::string()), required("memberId", T::string()),
                        required("agentSessionId", T::nullable(T::string())), optional("joinedAt", T::string()),
                        required("updatedAt", T::string()), required("status", ref("MeetingMemberStatus")),
                        optional("errorCode", ref("OtherMeetingMemberErrorCode")),
                        optional("errorMessage", T::string())}),
         })},
        {"DatabasePhase", contracts("database_status"), wire_union<DatabasePhase>(2)},
        {"DatabaseStatus", contracts("database_status"),
         T::object({required("initialized", T::boolean()), optional("phase", ref("DatabasePhase"))})},
        {"AgentInstallationState", s(kInstallationSite), wire_union<AgentInstallationState>(8)},
    };
}

}  // namespace

core::Result<void, InterfaceTypeError> register_domain_interface_types(InterfaceTypeRegistry& registry)
{
    // The temporary vector lives for the whole loop, so its elements can be moved out. Running
    // this twice on one registry adds nothing the second time, because equal descriptions are
    // accepted as repeats. A name already taken by a different description is an error, and the
    // types added before it stay registered.
    for (auto& description : domain_descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::domain
