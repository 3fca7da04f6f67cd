/*
 * Reports the status of one meeting member in one of two shapes, chosen by whether its error code
 * is the model-selection failure. A member record is copied into a shape, the shape's writer turns
 * it into JSON, and the reader recovers it by trying one shape and then the other. The field
 * tables are read by position and the text tables by enum value, so their order is part of the
 * code that uses them.
 */
#include "domain/contracts/meeting_member_status_payload.hpp"

#include "core/json.hpp"
#include "domain/detail/record_field_reader.hpp"

#include <array>

namespace talvaro::domain {

namespace {

// With a single accepted text for status and code, read_selection_failed refuses every other
// report.
constexpr std::array<std::string_view, 1> kStatusTagTexts{"session-failed"};
constexpr std::array<std::string_view, 1> kSelectionCodeTexts{"MODEL_SELECTION_FAILED"};
// to_wire indexes this by enum value, so the order must match the declaration.
// MODEL_SELECTION_FAILED is not among the texts, so read_other refuses a report that carries it.
constexpr std::array<std::string_view, 4> kOtherCodeTexts{"AUTH_REQUIRED", "INSTALLATION_FAILED", "SESSION_FAILED",
                                                          "PREPARATION_FAILED"};
// Used for reading only. The writer takes the text from the status enum's own conversion, so the
// two must agree for a payload to survive a round trip.
constexpr std::array<std::string_view, 5> kPayloadMemberStatusTexts{"preparing", "available", "joined",
                                                                    "session-failed", "installation-failed"};

// The last four keys are required here, which a general report need not satisfy.
constexpr std::array<detail::RecordField, 10> kSelectionFields{{
    {"meetingId", true},
    {"memberId", true},
    {"agentSessionId", false},
    {"joinedAt", false},
    {"updatedAt", true},
    {"agentMemberName", true},
    {"status", true},
    {"errorCode", true},
    {"errorMessage", true},
    {"modelConfiguration", true},
}};

// Without agentMemberName, status sits at index 5 instead of 6 as in the table above, so indexes
// cannot be carried over from one reader to the other.
constexpr std::array<detail::RecordField, 8> kOtherFields{{
    {"meetingId", true},
    {"memberId", true},
    {"agentSessionId", false},
    {"joinedAt", false},
    {"updatedAt", true},
    {"status", true},
    {"errorCode", false},
    {"errorMessage", false},
}};

// Keeps the key in the output with null when there is no text, unlike the fields that are left
// out.
nlohmann::ordered_json optional_or_null(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

std::optional<OtherMeetingMemberErrorCode> other_code(MeetingMemberErrorCode code)
{
    switch (code) {
    case MeetingMemberErrorCode::AuthRequired: return OtherMeetingMemberErrorCode::AuthRequired;
    case MeetingMemberErrorCode::InstallationFailed: return OtherMeetingMemberErrorCode::InstallationFailed;
    case MeetingMemberErrorCode::SessionFailed: return OtherMeetingMemberErrorCode::SessionFailed;
    case MeetingMemberErrorCode::PreparationFailed: return OtherMeetingMemberErrorCode::PreparationFailed;
    // Has no counterpart in the narrower enum. meeting_member_status_payload handles this code
    // before it calls here.
    case MeetingMemberErrorCode::ModelSelectionFailed: break;
    }
    return std::nullopt;
}

ReadResult<ModelSelectionFailedStatus> read_selection_failed(const nlohmann::json& value)
{
    auto fields = TRY(detail::object_fields(value, "struct ModelSelectionFailedStatus", kSelectionFields));
    ModelSelectionFailedStatus out;
    out.meeting_id = TRY(detail::read_field_string(*fields[0]));
    out.member_id = TRY(detail::read_field_string(*fields[1]));
    // Passed as a pointer because the key may be absent. Required fields are dereferenced
    // directly, since a missing one has already ended the read in object_fields.
    out.agent_session_id = TRY(detail::read_optional<std::string>(fields[2], detail::read_field_string));
    out.joined_at = TRY(detail::read_optional<std::string>(fields[3], detail::read_field_string));
    out.updated_at = TRY(detail::read_field_string(*fields[4]));
    out.agent_member_name = TRY(detail::read_field_string(*fields[5]));
    out.status = TRY(detail::read_field_enum<ModelSelectionFailedStatusTag>(*fields[6], kStatusTagTexts));
    out.error_code = TRY(detail::read_field_enum<ModelSelectionFailedErrorCode>(*fields[7], kSelectionCodeTexts));
    out.error_message = TRY(detail::read_field_string(*fields[8]));
    out.model_configuration = TRY(read_supported_model_configurations(*fields[9]));
    return out;
}

ReadResult<OtherMeetingMemberStatus> read_other(const nlohmann::json& value)
{
    auto fields = TRY(detail::object_fields(value, "struct OtherMeetingMemberStatus", kOtherFields));
    OtherMeetingMemberStatus out;
    out.meeting_id = TRY(detail::read_field_string(*fields[0]));
    out.member_id = TRY(detail::read_field_string(*fields[1]));
    out.agent_session_id = TRY(detail::read_optional<std::string>(fields[2], detail::read_field_string));
    out.joined_at = TRY(detail::read_optional<std::string>(fields[3], detail::read_field_string));
    out.updated_at = TRY(detail::read_field_string(*fields[4]));
    out.status = TRY(detail::read_field_enum<MeetingMemberStatus>(*fields[5], kPayloadMemberStatusTexts));
    // The lambda supplies the accepted texts, as read_optional hands its reader nothing but the
    // JSON value.
    out.error_code = TRY(detail::read_optional<OtherMeetingMemberErrorCode>(fields[6], [](const nlohmann::json& v) {
        return detail::read_field_enum<OtherMeetingMemberErrorCode>(v, kOtherCodeTexts);
    }));
    out.error_message = TRY(detail::read_optional<std::string>(fields[7], detail::read_field_string));
    return out;
}

}  // namespace

std::string_view to_wire(ModelSelectionFailedStatusTag)
{
    return kStatusTagTexts[0];
}
std::string_view to_wire(ModelSelectionFailedErrorCode)
{
    return kSelectionCodeTexts[0];
}
std::string_view to_wire(OtherMeetingMemberErrorCode value)
{
    // SessionFailed is 2 and gives "SESSION_FAILED".
    return kOtherCodeTexts[static_cast<std::size_t>(value)];
}

MeetingMemberStatusPayload meeting_member_status_payload(const MeetingMember& member, std::string_view now)
{
    const std::string updated_at = member.updated_at ? *member.updated_at : std::string(now);
    // An empty optional never equals a code, so a member without an error takes the general shape
    // below.
    if (member.error_code == MeetingMemberErrorCode::ModelSelectionFailed) {
        ModelSelectionFailedStatus out;
        out.meeting_id = member.meeting_id;
        out.member_id = member.id;
        out.agent_session_id = member.agent_session_id;
        out.joined_at = member.joined_at;
        out.updated_at = updated_at;
        out.agent_member_name = member.name();
        // The member's own error message is not carried over: this shape reports a fixed one. Its
        // status and error code keep their defaults, so it says "session-failed" whatever
        // member.status holds.
        out.error_message = std::string(kModelSelectionRejectedMessage);
        out.model_configuration = member.model_configuration;
        return out;
    }
    OtherMeetingMemberStatus out;
    out.meeting_id = member.meeting_id;
    out.member_id = member.id;
    out.agent_session_id = member.agent_session_id;
    out.joined_at = member.joined_at;
    out.updated_at = updated_at;
    out.status = member.status;
    // A member without an error code leaves the payload's code empty, and the writer then omits
    // the key.
    if (member.error_code)
        out.error_code = other_code(*member.error_code);
    out.error_message = member.error_message;
    return out;
}

void to_json(nlohmann::ordered_json& out, const ModelSelectionFailedStatus& value)
{
    out = nlohmann::ordered_json::object();
    out["meetingId"] = value.meeting_id;
    out["memberId"] = value.member_id;
    out["agentSessionId"] = optional_or_null(value.agent_session_id);
    if (value.joined_at)
        out["joinedAt"] = *value.joined_at;
    out["updatedAt"] = value.updated_at;
    out["agentMemberName"] = value.agent_member_name;
    out["status"] = to_wire(value.status);
    out["errorCode"] = to_wire(value.error_code);
    out["errorMessage"] = value.error_message;
    out["modelConfiguration"] = value.model_configuration;
}

void to_json(nlohmann::ordered_json& out, const OtherMeetingMemberStatus& value)
{
    out = nlohmann::ordered_json::object();
    out["meetingId"] = value.meeting_id;
    out["memberId"] = value.member_id;
    out["agentSessionId"] = optional_or_null(value.agent_session_id);
    if (value.joined_at)
        out["joinedAt"] = *value.joined_at;
    out["updatedAt"] = value.updated_at;
    out["status"] = value.status;
    if (value.error_code)
        out["errorCode"] = to_wire(*value.error_code);
    if (value.error_message)
        out["errorMessage"] = *value.error_message;
}

nlohmann::ordered_json meeting_member_status_payload_json(const MeetingMemberStatusPayload& value)
{
    // Each shape is converted by its own to_json. Building the JSON value inside the lambda gives
    // both branches the same return type, which std::visit requires.
    return std::visit([](const auto& shape) { return nlohmann::ordered_json(shape); }, value);
}

std::string to_json_text(const MeetingMemberStatusPayload& value)
{
    return core::dump_compact(meeting_member_status_payload_json(value));
}

ReadResult<MeetingMemberStatusPayload> read_meeting_member_status_payload(const nlohmann::json& value)
{
    // The error of a failed attempt is dropped. A missing memberId and an unknown status therefore
    // end in the same NoMatchingVariant error, without the name of the field.
    if (auto selection = read_selection_failed(value))
        return MeetingMemberStatusPayload{std::move(*selection)};
    // No value fits both shapes: the first needs MODEL_SELECTION_FAILED as its code, and this one
    // does not accept it. A new code must keep them apart.
    if (auto other = read_other(value))
        return MeetingMemberStatusPayload{std::move(*other)};
    return std::unexpected(ReadError{ReadError::Kind::NoMatchingVariant,
                                     "data did not match any variant of untagged enum MeetingMemberStatusPayload"});
}

}  // namespace talvaro::domain
