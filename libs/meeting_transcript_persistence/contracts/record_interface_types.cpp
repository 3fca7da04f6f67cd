/*
 * Describes the JSON shapes of the persistence records and registers them as interface types.
 * record_descriptions() builds the whole list from the small helpers above it, and the registering
 * function moves the entries one by one into the registry. Most enumeration texts come from the
 * JSON writers themselves, but keys, optional fields and object shapes are written by hand, so a
 * change to a writer in records.cpp needs the same change here.
 */
#include "meeting_transcript_persistence/contracts/record_interface_types.hpp"

#include "meeting_transcript_persistence/contracts/records.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

namespace {

using domain::InterfaceTypeDescription;
using domain::TsField;
using domain::TsType;

// Goes with every description below. It is plain text that no compiler checks, so moving the
// records means changing it by hand.
constexpr const char* kRecordsSite = "meeting_transcript_persistence/contracts/records";

// The wire texts of an enumeration in declaration order, as its JSON writer spells them.
template <class E>
std::vector<std::string> wire_texts(std::size_t count)
{
    // Casts 0 to count - 1 to the enumeration, so the enumerators must be numbered from 0 without
    // gaps and count must equal their number. wire_texts<SavedMeetingStatus>(2) gives "active" and
    // "inactive"; a count left too small after adding an enumerator drops its text from the
    // described type without any error.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i)
        texts.push_back(nlohmann::ordered_json(static_cast<E>(i)).get<std::string>());
    return texts;
}

TsField required(std::string key, TsType type)
{
    return {std::move(key), std::move(type), false};
}

// Left out when absent, never null.
TsField omitted_when_absent(std::string key, TsType type)
{
    return {std::move(key), std::move(type), true};
}

TsType ref(std::string name)
{
    // Refers to a type by its registered name instead of repeating its shape, so the name must
    // match the registered one exactly.
    return TsType::reference(std::move(name));
}

// One object per status; `success_fields` go with "success".
TsType status_cases(const std::vector<std::string>& statuses, std::vector<TsField> success_fields)
{
    // Given "success" and "not-found" with a title field, this builds a union of {status:
    // "success", title} and {status: "not-found"}, which ties the title to the success case.
    std::vector<TsType> cases;
    for (const auto& status : statuses) {
        std::vector<TsField> fields = {required("status", TsType::literal(status))};
        // The match is on the exact text. A status list without "success" would lose
        // success_fields silently.
        if (status == "success")
            for (const auto& field : success_fields)
                fields.push_back(field);
        cases.push_back(TsType::object(std::move(fields)));
    }
    return TsType::union_of(std::move(cases));
}

// Types in this list stand before the ones that refer to them. The statuses of
// GetSelectedModelConfigurationsResult are spelled out by hand because that enumeration has no
// JSON writer of its own; they must stay equal to the texts wire() returns for it.
std::vector<InterfaceTypeDescription> record_descriptions()
{
    using T = TsType;
    // Only tells the reader that the field holds a whole number; the described type is the general
    // number type.
    const auto integer = [] { return T::number(); };
    const auto text = [] { return T::string(); };
    // Shared by the query, delete and rename results below. The 5 must grow with HistoryStatus.
    const auto history_statuses = wire_texts<HistoryStatus>(5);
    return {
        {"SavedMeetingStatus", kRecordsSite, T::literal_union(wire_texts<SavedMeetingStatus>(2))},
        {"SavedTranscriptEntryStatus", kRecordsSite, T::literal_union(wire_texts<SavedTranscriptEntryStatus>(3))},
        {"SavedMeetingSummary", kRecordsSite,
         T::object({required("meetingId", integer()), required("title", text()), required("startedAt", text()),
                    required("status", ref("SavedMeetingStatus"))})},
        {"SavedMeetingMember", kRecordsSite,
         T::object({required("meetingMemberId", integer()), required("name", text()),
                    required("agentProduct", ref("AgentProductName")), required("provider", ref("AgentProvider")),
                    omitted_when_absent("model", text())})},
        {"SavedMeetingDetail", kRecordsSite,
         T::object({required("meetingId", integer()), required("title", text()), required("startedAt", text()),
                    required("status", ref("SavedMeetingStatus")), required("sharedDirectories", T::array(text())),
                    required("savedMeetingMembers", T::array(ref("SavedMeetingMember")))})},
        {"SavedTranscriptEntry", kRecordsSite,
         T::object({omitted_when_absent("model", text()), omitted_when_absent("reasoning", text()),
                    omitted_when_absent("speed", text()), required("id", integer()), required("meetingId", integer()),
                    omitted_when_absent("meetingMemberId", integer()),
                    required("entryType", ref("TranscriptEntryType")),
                    required("speakerType", ref("TranscriptEntrySpeakerType")), required("content", text()),
                    required("status", ref("SavedTranscriptEntryStatus")), required("startedAt", text()),
                    required("createdAt", text())})},
        {"HistoryQueryResult", kRecordsSite, status_cases(history_statuses, {required("data", ref("T"))}), {"T"}},
        {"DeleteMeetingResult", kRecordsSite, T::object({required("status", T::literal_union(history_statuses))})},
        {"RenameMeetingResult", kRecordsSite, status_cases(history_statuses, {required("title", text())})},
        {"SelectedModelConfiguration", kRecordsSite,
         T::object({required("meetingMemberId", integer()), required("agentMeetingMemberId", integer()),
                    required("modelConfiguration", ref("SupportedModelConfigurations"))})},
        {"GetSelectedModelConfigurationsResult", kRecordsSite,
         status_cases({"success", "meeting-not-found", "unavailable", "persistence-failure"},
                      {required("selections", T::array(ref("SelectedModelConfiguration")))})},
        {"ActiveMeetingPersistenceErrorReason", kRecordsSite,
         T::literal_union(wire_texts<ActiveMeetingPersistenceErrorReason>(2))},
        {"ActiveMeetingPersistenceState", kRecordsSite,
         T::union_of({T::object({required("status", T::literal("available"))}),
                      T::object({required("status", T::literal("error")),
                                 required("reason", ref("ActiveMeetingPersistenceErrorReason"))})})},
        {"ActiveMeetingPersistenceError", kRecordsSite,
         T::object({required("meetingId", text()), required("reason", ref("ActiveMeetingPersistenceErrorReason"))})},
        {"SupportedModelConfigurationOptions", kRecordsSite,
         T::object({required("agentProduct", ref("AgentProductName")),
                    required("configurations", T::array(ref("SupportedModelConfigurations"))),
                    required("defaultConfiguration", ref("SupportedModelConfigurations"))})},
    };
}

}  // namespace

core::Result<void, domain::InterfaceTypeError>
register_meeting_persistence_interface_types(domain::InterfaceTypeRegistry& registry)
{
    // The loop keeps the returned list alive, so its entries can be moved out. The first failed
    // registration ends the function with that error, and nothing here takes back the types
    // already registered.
    for (auto& description : record_descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::meeting_transcript_persistence
