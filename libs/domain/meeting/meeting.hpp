#pragma once

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::domain {

enum class MeetingStatus { Forming, Active, Blocked, Closed };
enum class MeetingMemberStatus { Preparing, Available, Joined, SessionFailed, InstallationFailed };
enum class MeetingMemberErrorCode {
    AuthRequired,
    InstallationFailed,
    SessionFailed,
    PreparationFailed,
    ModelSelectionFailed
};
enum class TranscriptEntryType { HostMessage, MemberReply, SystemMessage, Interrupt };
enum class TranscriptEntrySpeakerType { Host, MeetingMember, System };

std::string_view to_wire(MeetingStatus value);
std::string_view to_wire(MeetingMemberStatus value);
std::string_view to_wire(MeetingMemberErrorCode value);
std::string_view to_wire(TranscriptEntryType value);
std::string_view to_wire(TranscriptEntrySpeakerType value);

std::optional<MeetingMemberStatus> parse_meeting_member_status(std::string_view text);
std::optional<MeetingMemberErrorCode> parse_meeting_member_error_code(std::string_view text);
std::optional<TranscriptEntryType> parse_transcript_entry_type(std::string_view text);
std::optional<TranscriptEntrySpeakerType> parse_transcript_entry_speaker_type(std::string_view text);

// Time stamps: "joinedAt"/"updatedAt" of a member are RFC 3339 UTC with milliseconds and "Z";
// a meeting's "createdAt" has as many fraction digits as needed and "+00:00".
struct MeetingMember {
    std::string id;
    std::string meeting_id;
    std::string agent_member_id;
    AgentMember agent_member;
    SupportedModelConfigurations model_configuration;
    std::optional<std::string> agent_session_id;
    MeetingMemberStatus status = MeetingMemberStatus::Preparing;
    std::optional<MeetingMemberErrorCode> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> joined_at;
    std::optional<std::string> updated_at;
    bool operator==(const MeetingMember&) const = default;

    // The name other members and the Host see.
    const std::string& name() const { return agent_member.name; }
};

struct Meeting {
    std::string id;
    std::string title;
    std::optional<std::string> subject;
    MeetingStatus status = MeetingStatus::Forming;
    std::vector<MeetingMember> members;
    std::string created_at;
    std::optional<std::string> updated_at;
    bool operator==(const Meeting&) const = default;
};

void to_json(nlohmann::json& out, MeetingStatus value);
void to_json(nlohmann::json& out, MeetingMemberStatus value);
void to_json(nlohmann::ordered_json& out, MeetingStatus value);
void to_json(nlohmann::ordered_json& out, MeetingMemberStatus value);
void to_json(nlohmann::ordered_json& out, MeetingMemberErrorCode value);
void to_json(nlohmann::ordered_json& out, TranscriptEntryType value);
void to_json(nlohmann::ordered_json& out, TranscriptEntrySpeakerType value);
void to_json(nlohmann::ordered_json& out, const MeetingMember& value);
void to_json(nlohmann::ordered_json& out, const Meeting& value);

std::string to_json_text(const MeetingMember& value);
std::string to_json_text(const Meeting& value);

// --- Building and changing the records (pure; the caller supplies time and sequence) ---

// "meeting-<unix millis>-<sequence in lower-case hex>".
std::string make_meeting_id(std::int64_t created_unix_millis, std::uint64_t sequence);
// "<meeting id>-member-<position from 1>".
std::string make_meeting_member_id(std::string_view meeting_id, std::size_t position);

struct MeetingShellMember {
    AgentMember agent_member;
    SupportedModelConfigurations model_configuration;
};

struct MeetingShellRequest {
    std::optional<std::string> subject;
    std::vector<MeetingShellMember> members;
    std::chrono::system_clock::time_point created;
    std::uint64_t sequence = 0;  // the process-wide meeting counter's value for this meeting
};

struct MeetingShellError {
    std::string message;
    const std::string& display() const { return message; }
    bool operator==(const MeetingShellError&) const = default;
};

inline constexpr std::string_view kMeetingNeedsAgentMessage = "A meeting needs at least one agent";
inline constexpr std::string_view kModelSelectionRejectedMessage =
    "The Agent rejected the selected model configuration.";

// A new meeting: status forming, title from the creation time (local zone), members preparing.
core::Result<Meeting, MeetingShellError> build_meeting_shell(const MeetingShellRequest& request);

// Failure: INSTALLATION_FAILED goes with "installation-failed", every other code with
// "session-failed"; a refused model configuration always carries the fixed message.
void mark_member_failed(MeetingMember& member, MeetingMemberErrorCode code, std::string message,
                        std::string updated_at);
// The cached member becomes the prepared one, joined and updated at the same instant.
void mark_member_prepared(MeetingMember& cached, MeetingMember prepared, const std::string& now);
// A member added to a running meeting starts available.
MeetingMember create_added_meeting_member(std::string id, std::string meeting_id, AgentMember agent_member,
                                          SupportedModelConfigurations model_configuration,
                                          std::optional<std::string> updated_at);
// A member reserved for a rejoin goes back to preparing without its error code.
void reserve_member_for_rejoin(MeetingMember& member);

}  // namespace talvaro::domain
