/*
 * Writes the persistence records as JSON for the interface. The JSON library finds these to_json
 * overloads by argument type, so assigning a record, a list of records or an enumeration to a key
 * runs the matching writer. Keys come out in the order they are assigned, absent optional values
 * are left out instead of written as null, and results add their data only on success. Keys and
 * texts must agree with the descriptions in record_interface_types.cpp.
 */
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::meeting_transcript_persistence {

using nlohmann::ordered_json;

namespace {

std::string_view wire(HistoryStatus status)
{
    switch (status) {
    case HistoryStatus::Success: return "success";
    case HistoryStatus::InvalidRequest: return "invalid-request";
    case HistoryStatus::NotFound: return "not-found";
    case HistoryStatus::Unavailable: return "unavailable";
    case HistoryStatus::UnexpectedFailure: return "unexpected-failure";
    }
    // Reached only by a value outside the enumeration, which is then reported as a failure.
    return "unexpected-failure";
}

// These texts are repeated by hand in the type descriptions, so both lists must change together.
std::string_view wire(GetSelectedModelConfigurationsResult::Status status)
{
    using Status = GetSelectedModelConfigurationsResult::Status;
    switch (status) {
    case Status::Success: return "success";
    case Status::MeetingNotFound: return "meeting-not-found";
    case Status::Unavailable: return "unavailable";
    case Status::PersistenceFailure: return "persistence-failure";
    }
    return "persistence-failure";
}

template <class T>
void history_result(ordered_json& json, const HistoryQueryResult<T>& result)
{
    // Replaces whatever the caller's json held, so no old keys survive.
    json = ordered_json::object();
    json["status"] = wire(result.status);
    // Both tests matter: data set beside another status must not be sent, and an empty optional
    // must not be dereferenced. A NotFound result becomes {"status": "not-found"}.
    if (result.status == HistoryStatus::Success && result.data)
        json["data"] = *result.data;
}

}  // namespace

void to_json(ordered_json& json, SavedMeetingStatus status)
{
    // Every value other than Active is written as "inactive", so a third status would need its own
    // branch.
    json = status == SavedMeetingStatus::Active ? "active" : "inactive";
}

void to_json(ordered_json& json, SavedTranscriptEntryStatus status)
{
    // A new status needs a case here, since an unhandled value leaves json unchanged.
    switch (status) {
    case SavedTranscriptEntryStatus::Complete: json = "complete"; return;
    case SavedTranscriptEntryStatus::Failed: json = "failed"; return;
    case SavedTranscriptEntryStatus::Interrupted: json = "interrupted"; return;
    }
}

void to_json(ordered_json& json, HistoryStatus status)
{
    // Lets wire_texts() read the history statuses through JSON; the result writers call wire()
    // directly.
    json = wire(status);
}

void to_json(ordered_json& json, const SavedMeetingSummary& summary)
{
    json = ordered_json::object();
    json["meetingId"] = summary.meeting_id;
    json["title"] = summary.title;
    json["startedAt"] = summary.started_at;
    // Runs the status writer above and gives "active" or "inactive". Without that overload the
    // library would write the enumeration as a number.
    json["status"] = summary.status;
}

void to_json(ordered_json& json, const SavedMeetingMember& member)
{
    json = ordered_json::object();
    json["meetingMemberId"] = member.meeting_member_id;
    json["name"] = member.name;
    json["agentProduct"] = member.agent_product;
    json["provider"] = member.provider;
    // A member without a model has no "model" key, which matches the field's description as one
    // that may be left out.
    if (member.model)
        json["model"] = *member.model;
}

void to_json(ordered_json& json, const SavedMeetingDetail& detail)
{
    json = ordered_json::object();
    json["meetingId"] = detail.meeting_id;
    json["title"] = detail.title;
    json["startedAt"] = detail.started_at;
    json["status"] = detail.status;
    json["sharedDirectories"] = detail.shared_directories;
    // Each member goes through the SavedMeetingMember writer. A meeting without members gets an
    // empty array, not a missing key.
    json["savedMeetingMembers"] = detail.saved_meeting_members;
}

void to_json(ordered_json& json, const SavedTranscriptEntry& entry)
{
    json = ordered_json::object();
    // These three come before "id" when present, so an entry with only a speed starts with
    // "speed", then "id".
    if (entry.model)
        json["model"] = *entry.model;
    if (entry.reasoning)
        json["reasoning"] = *entry.reasoning;
    if (entry.speed)
        json["speed"] = *entry.speed;
    json["id"] = entry.id;
    json["meetingId"] = entry.meeting_id;
    // An entry tied to no member has no key at all, so readers must not expect 0 or null.
    if (entry.meeting_member_id)
        json["meetingMemberId"] = *entry.meeting_member_id;
    json["entryType"] = entry.entry_type;
    json["speakerType"] = entry.speaker_type;
    json["content"] = entry.content;
    json["status"] = entry.status;
    json["startedAt"] = entry.started_at;
    json["createdAt"] = entry.created_at;
}

// history_result() is local to this source file, so each payload type needs an overload like this
// one and the two below, declared in the header too.
void to_json(ordered_json& json, const HistoryQueryResult<std::vector<SavedMeetingSummary>>& result)
{
    history_result(json, result);
}

void to_json(ordered_json& json, const HistoryQueryResult<SavedMeetingDetail>& result)
{
    history_result(json, result);
}

void to_json(ordered_json& json, const HistoryQueryResult<std::vector<SavedTranscriptEntry>>& result)
{
    history_result(json, result);
}

void to_json(ordered_json& json, const DeleteMeetingResult& result)
{
    json = ordered_json::object();
    json["status"] = wire(result.status);
}

void to_json(ordered_json& json, const RenameMeetingResult& result)
{
    json = ordered_json::object();
    json["status"] = wire(result.status);
    // The title goes out only with a success status, so a failed rename carries the status alone.
    if (result.status == HistoryStatus::Success && result.title)
        json["title"] = *result.title;
}

void to_json(ordered_json& json, const SelectedModelConfiguration& selection)
{
    json = ordered_json::object();
    json["meetingMemberId"] = selection.meeting_member_id;
    json["agentMeetingMemberId"] = selection.agent_meeting_member_id;
    json["modelConfiguration"] = selection.model_configuration;
}

void to_json(ordered_json& json, const GetSelectedModelConfigurationsResult& result)
{
    json = ordered_json::object();
    json["status"] = wire(result.status);
    // The list is not optional, so the status alone decides. Success with no selections sends an
    // empty array, while a failure sends no "selections" key even if the list has entries.
    if (result.status == GetSelectedModelConfigurationsResult::Status::Success)
        json["selections"] = result.selections;
}

void to_json(ordered_json& json, ActiveMeetingPersistenceErrorReason reason)
{
    json = reason == ActiveMeetingPersistenceErrorReason::WriteFailed ? "write-failed" : "reply-member-not-found";
}

void to_json(ordered_json& json, const ActiveMeetingPersistenceState& state)
{
    json = ordered_json::object();
    // An empty error is what means "available". With WriteFailed set, the output is {"status":
    // "error", "reason": "write-failed"}.
    if (!state.error) {
        json["status"] = "available";
        return;
    }
    json["status"] = "error";
    json["reason"] = *state.error;
}

void to_json(ordered_json& json, const ActiveMeetingPersistenceError& error)
{
    json = ordered_json::object();
    // This id is text, unlike the numeric "meetingId" of the saved records.
    json["meetingId"] = error.meeting_id;
    json["reason"] = error.reason;
}

void to_json(ordered_json& json, const SupportedModelConfigurationOptions& options)
{
    json = ordered_json::object();
    json["agentProduct"] = options.agent_product;
    // The list and the default are written as given; nothing here checks that the default is one
    // of the list.
    json["configurations"] = options.configurations;
    json["defaultConfiguration"] = options.default_configuration;
}

}  // namespace talvaro::meeting_transcript_persistence
