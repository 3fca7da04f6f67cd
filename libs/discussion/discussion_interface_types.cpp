/*
 * Builds the interface's descriptions of the reply payloads and the activity record, then hands
 * them one by one to a registry. The descriptions refer to one another by name, so a type stands
 * in the list before the one that refers to it. SupportedModelConfigurations is referred to but
 * not described here, so it has to come from the domain's own registrations.
 */
#include "discussion/discussion_interface_types.hpp"

#include "discussion/discussion_payload.hpp"

#include <string>
#include <vector>

namespace talvaro::discussion {
namespace {

using domain::InterfaceTypeDescription;
using domain::ts_optional;
using domain::ts_required;
using domain::TsType;

// The site that goes with a description: the message types carry the first, the activity types the
// second.
constexpr const char* kPayloadSite = "discussion/discussion_payload";
constexpr const char* kActivitySite = "discussion/activity/discussion_activity";

// One case of a union told apart by its `type` field: tagged("thought", {delta}) gives an object
// whose `type` is the literal "thought", followed by `delta`. Without fields, as for "started",
// `type` stands alone.
TsType tagged(std::string tag, std::vector<domain::TsField> fields = {})
{
    fields.insert(fields.begin(), ts_required("type", TsType::literal(std::move(tag))));
    return TsType::object(std::move(fields));
}

std::vector<InterfaceTypeDescription> discussion_descriptions()
{
    using T = TsType;
    // Keys, their order and their optional marks have to agree with the to_json functions of the
    // payloads: `responseId` is optional because it is left out when absent. The status words come
    // from to_wire, so they cannot drift from what is sent, but a new status must be added to the
    // union by hand.
    return {
        {"MessageDeliveryStatus", kPayloadSite,
         T::literal_union({std::string(to_wire(MessageDeliveryStatus::Queued)),
                           std::string(to_wire(MessageDeliveryStatus::Delivering))})},
        {"MessageChunkPayload", kPayloadSite,
         T::object({ts_optional("responseId", T::string()),
                    ts_optional("delivery", T::reference("MessageDeliveryStatus")),
                    ts_required("modelConfiguration", T::reference("SupportedModelConfigurations")),
                    ts_required("meetingId", T::string()), ts_required("memberId", T::string()),
                    ts_required("memberName", T::string()), ts_required("delta", T::string()),
                    ts_required("done", T::boolean())})},
        {"MessageErrorPayload", kPayloadSite,
         T::object({ts_optional("responseId", T::string()), ts_required("meetingId", T::string()),
                    ts_optional("memberId", T::string()), ts_required("code", T::string()),
                    ts_required("message", T::string())})},
        {"DiscussionActivityUpdate", kActivitySite,
         T::union_of({
             tagged("started"),
             tagged("thought", {ts_required("delta", T::string())}),
             tagged("toolCall",
                    {ts_required("toolCallId", T::string()), ts_required("title", T::string()),
                     ts_required("kind", T::string()), ts_required("status", T::string()),
                     ts_required("input", T::nullable(T::string())), ts_required("output", T::nullable(T::string()))}),
             tagged("completed"),
             tagged("interrupted"),
             tagged("failed"),
         })},
        {"DiscussionActivity", kActivitySite,
         T::object({ts_required("meetingId", T::string()), ts_required("memberId", T::string()),
                    ts_required("responseId", T::string()), ts_required("sequence", T::number()),
                    ts_required("update", T::reference("DiscussionActivityUpdate"))})},
    };
}

}  // namespace

core::Result<void, domain::InterfaceTypeError>
register_discussion_interface_types(domain::InterfaceTypeRegistry& registry)
{
    // The first refused description ends the loop with its error; nothing here takes back those
    // registered before it.
    for (auto& description : discussion_descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::discussion
