#pragma once

#include "core/result.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::domain {

// One-value enumerations: the fixed status and code of the model-selection-failed shape.
enum class ModelSelectionFailedStatusTag { SessionFailed };
enum class ModelSelectionFailedErrorCode { ModelSelectionFailed };
// Every member error code but MODEL_SELECTION_FAILED, which has its own payload shape.
enum class OtherMeetingMemberErrorCode { AuthRequired, InstallationFailed, SessionFailed, PreparationFailed };

std::string_view to_wire(ModelSelectionFailedStatusTag value);
std::string_view to_wire(ModelSelectionFailedErrorCode value);
std::string_view to_wire(OtherMeetingMemberErrorCode value);

struct ModelSelectionFailedStatus {
    std::string meeting_id;
    std::string member_id;
    std::optional<std::string> agent_session_id;  // written as null when absent
    std::optional<std::string> joined_at;  // left out when absent
    std::string updated_at;
    std::string agent_member_name;
    ModelSelectionFailedStatusTag status = ModelSelectionFailedStatusTag::SessionFailed;
    ModelSelectionFailedErrorCode error_code = ModelSelectionFailedErrorCode::ModelSelectionFailed;
    std::string error_message;
    SupportedModelConfigurations model_configuration;  // the configuration the agent refused
    bool operator==(const ModelSelectionFailedStatus&) const = default;
};

struct OtherMeetingMemberStatus {
    std::string meeting_id;
    std::string member_id;
    std::optional<std::string> agent_session_id;  // written as null when absent
    std::optional<std::string> joined_at;
    std::string updated_at;
    MeetingMemberStatus status = MeetingMemberStatus::Preparing;
    std::optional<OtherMeetingMemberErrorCode> error_code;
    std::optional<std::string> error_message;
    bool operator==(const OtherMeetingMemberStatus&) const = default;
};

// The status report of one member of a forming meeting (payload of "meeting-member-status-event").
using MeetingMemberStatusPayload = std::variant<ModelSelectionFailedStatus, OtherMeetingMemberStatus>;

// The report of a member's current record. A member without "updatedAt" reports `now`.
MeetingMemberStatusPayload meeting_member_status_payload(const MeetingMember& member, std::string_view now);

void to_json(nlohmann::ordered_json& out, const ModelSelectionFailedStatus& value);
void to_json(nlohmann::ordered_json& out, const OtherMeetingMemberStatus& value);
nlohmann::ordered_json meeting_member_status_payload_json(const MeetingMemberStatusPayload& value);
std::string to_json_text(const MeetingMemberStatusPayload& value);

// Tries the model-selection-failed shape first, then the other one.
ReadResult<MeetingMemberStatusPayload> read_meeting_member_status_payload(const nlohmann::json& value);

}  // namespace talvaro::domain
