/*
 * Holds the text and JSON forms of the meeting records and the functions that create them and move
 * members between states. The enum tables serve both directions, to_wire for writing and the parse
 * functions for reading, and the JSON writers reach the same tables through to_wire.
 * build_meeting_shell makes a meeting whose members are all preparing; the member functions then
 * change a single record in place or return a new one. Nothing here locks or reads the clock for a
 * record's time stamps, so callers supply the times and guard shared records themselves.
 */
#include "domain/meeting/meeting.hpp"

#include "core/json.hpp"
#include "core/time_format.hpp"
#include "domain/detail/record_field_reader.hpp"
#include "domain/meeting/detail/initial_meeting_title.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace talvaro::domain {

namespace {

// Each table lists its texts in the declaration order of its enum. A new enumerator needs its text
// at the same position, and changing a text changes both the JSON output and what the parse
// functions are given to match.
constexpr std::array<std::string_view, 4> kMeetingStatusTexts{"forming", "active", "blocked", "closed"};
constexpr std::array<std::string_view, 5> kMeetingMemberStatusTexts{"preparing", "available", "joined",
                                                                    "session-failed", "installation-failed"};
constexpr std::array<std::string_view, 5> kErrorCodeTexts{"AUTH_REQUIRED", "INSTALLATION_FAILED", "SESSION_FAILED",
                                                          "PREPARATION_FAILED", "MODEL_SELECTION_FAILED"};
constexpr std::array<std::string_view, 4> kEntryTypeTexts{"host-message", "member-reply", "system-message",
                                                          "interrupt"};
constexpr std::array<std::string_view, 3> kSpeakerTypeTexts{"host", "meeting-member", "system"};

}  // namespace

std::string_view to_wire(MeetingStatus value)
{
    return detail::enum_text(value, kMeetingStatusTexts);
}
std::string_view to_wire(MeetingMemberStatus value)
{
    return detail::enum_text(value, kMeetingMemberStatusTexts);
}
std::string_view to_wire(MeetingMemberErrorCode value)
{
    return detail::enum_text(value, kErrorCodeTexts);
}
std::string_view to_wire(TranscriptEntryType value)
{
    return detail::enum_text(value, kEntryTypeTexts);
}
std::string_view to_wire(TranscriptEntrySpeakerType value)
{
    return detail::enum_text(value, kSpeakerTypeTexts);
}

// The result is optional, so callers have to handle text that matches no status.
std::optional<MeetingMemberStatus> parse_meeting_member_status(std::string_view text)
{
    return detail::parse_enum<MeetingMemberStatus>(text, kMeetingMemberStatusTexts);
}
std::optional<MeetingMemberErrorCode> parse_meeting_member_error_code(std::string_view text)
{
    return detail::parse_enum<MeetingMemberErrorCode>(text, kErrorCodeTexts);
}
std::optional<TranscriptEntryType> parse_transcript_entry_type(std::string_view text)
{
    return detail::parse_enum<TranscriptEntryType>(text, kEntryTypeTexts);
}
std::optional<TranscriptEntrySpeakerType> parse_transcript_entry_speaker_type(std::string_view text)
{
    return detail::parse_enum<TranscriptEntrySpeakerType>(text, kSpeakerTypeTexts);
}

// nlohmann/json finds these overloads by argument type when an enum is assigned to a JSON value.
// Without them the library's default would write the enum as its number. `json` and `ordered_json`
// are different types, so each needs its own overload.
void to_json(nlohmann::json& out, MeetingStatus value)
{
    out = to_wire(value);
}
void to_json(nlohmann::json& out, MeetingMemberStatus value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, MeetingStatus value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, MeetingMemberStatus value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, MeetingMemberErrorCode value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, TranscriptEntryType value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, TranscriptEntrySpeakerType value)
{
    out = to_wire(value);
}

void to_json(nlohmann::ordered_json& out, const MeetingMember& value)
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    out = nlohmann::ordered_json::object();
    out["id"] = value.id;
    out["meetingId"] = value.meeting_id;
    out["agentMemberId"] = value.agent_member_id;
    out["agentMember"] = value.agent_member;
    out["modelConfiguration"] = value.model_configuration;
    // Absent optional values leave their key out altogether; no null is written. The same holds
    // for the other optional fields here and in the meeting.
    if (value.agent_session_id)
        out["agentSessionId"] = *value.agent_session_id;
    out["status"] = value.status;
    if (value.error_code)
        out["errorCode"] = *value.error_code;
    if (value.error_message)
        out["errorMessage"] = *value.error_message;
    if (value.joined_at)
        out["joinedAt"] = *value.joined_at;
    if (value.updated_at)
        out["updatedAt"] = *value.updated_at;
}

void to_json(nlohmann::ordered_json& out, const Meeting& value)
{
    out = nlohmann::ordered_json::object();
    out["id"] = value.id;
    out["title"] = value.title;
    if (value.subject)
        out["subject"] = *value.subject;
    out["status"] = value.status;
    // Starting from an explicit array makes a meeting without members write [] and not null.
    auto members = nlohmann::ordered_json::array();
    for (const auto& member : value.members)
        members.push_back(member);
    out["members"] = std::move(members);
    out["createdAt"] = value.created_at;
    if (value.updated_at)
        out["updatedAt"] = *value.updated_at;
}

std::string to_json_text(const MeetingMember& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}
std::string to_json_text(const Meeting& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}

std::string make_meeting_id(std::int64_t created_unix_millis, std::uint64_t sequence)
{
    // A 64-bit number has at most 16 hex digits, plus the terminating zero. Sequence 255 at 1000
    // ms gives "meeting-1000-ff".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(sequence));
    return "meeting-" + std::to_string(created_unix_millis) + "-" + hex;
}

std::string make_meeting_member_id(std::string_view meeting_id, std::size_t position)
{
    return std::string(meeting_id) + "-member-" + std::to_string(position);
}

core::Result<Meeting, MeetingShellError> build_meeting_shell(const MeetingShellRequest& request)
{
    // The only failure this function reports itself; it comes before any id or time is made.
    if (request.members.empty())
        return std::unexpected(MeetingShellError{std::string(kMeetingNeedsAgentMessage)});
    Meeting meeting;
    meeting.id = make_meeting_id(core::unix_millis(request.created), request.sequence);
    meeting.created_at = core::format_rfc3339_auto_utc(request.created);
    // The title is read back from the created_at text just written, so created_at must be set
    // first. The same instant is passed as the fallback, so an unreadable stamp would still give a
    // title for the creation time.
    meeting.title = initial_meeting_title(meeting.created_at, request.created);
    meeting.subject = request.subject;
    meeting.status = MeetingStatus::Forming;
    // Formatted once, so all members start with an identical updatedAt. It uses the millisecond
    // form, unlike created_at.
    const std::string member_time = core::format_rfc3339_millis_utc(request.created);
    for (std::size_t i = 0; i < request.members.size(); ++i) {
        const auto& chosen = request.members[i];
        MeetingMember member;
        // Positions count from 1: the first member of "meeting-1000-ff" becomes
        // "meeting-1000-ff-member-1". Ids therefore depend on the order of the request, and the
        // same agent chosen twice still gets two different ids.
        member.id = make_meeting_member_id(meeting.id, i + 1);
        member.meeting_id = meeting.id;
        member.agent_member_id = chosen.agent_member.id;
        member.agent_member = chosen.agent_member;
        member.model_configuration = chosen.model_configuration;
        member.status = MeetingMemberStatus::Preparing;
        member.updated_at = member_time;
        meeting.members.push_back(std::move(member));
    }
    return meeting;
}

void mark_member_failed(MeetingMember& member, MeetingMemberErrorCode code, std::string message, std::string updated_at)
{
    // Two statuses cover five codes: AuthRequired, for example, gives SessionFailed. The exact
    // cause survives only in error_code.
    member.status = code == MeetingMemberErrorCode::InstallationFailed ? MeetingMemberStatus::InstallationFailed
                                                                       : MeetingMemberStatus::SessionFailed;
    member.error_code = code;
    // For a rejected model the caller's message is dropped in favour of the fixed text.
    member.error_message = code == MeetingMemberErrorCode::ModelSelectionFailed
        ? std::string(kModelSelectionRejectedMessage)
        : std::move(message);
    member.updated_at = std::move(updated_at);
}

void mark_member_prepared(MeetingMember& cached, MeetingMember prepared, const std::string& now)
{
    // Replaces the whole record, id and status included, so `prepared` must already carry the
    // status wanted. The time stamps are set afterwards because the assignment would overwrite
    // them.
    cached = std::move(prepared);
    cached.joined_at = now;
    cached.updated_at = now;
}

MeetingMember create_added_meeting_member(std::string id, std::string meeting_id, AgentMember agent_member,
                                          SupportedModelConfigurations model_configuration,
                                          std::optional<std::string> updated_at)
{
    MeetingMember member;
    member.id = std::move(id);
    member.meeting_id = std::move(meeting_id);
    // The id is copied before agent_member is moved from on the next line; in the other order it
    // could be read from an emptied object.
    member.agent_member_id = agent_member.id;
    member.agent_member = std::move(agent_member);
    member.model_configuration = std::move(model_configuration);
    member.status = MeetingMemberStatus::Available;
    member.updated_at = std::move(updated_at);
    return member;
}

void reserve_member_for_rejoin(MeetingMember& member)
{
    // The session id and join time stay as they were.
    member.status = MeetingMemberStatus::Preparing;
    member.error_code.reset();
}

}  // namespace talvaro::domain
