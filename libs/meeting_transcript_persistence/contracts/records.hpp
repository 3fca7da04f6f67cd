#pragma once

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/meeting/meeting.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

enum class SavedMeetingStatus { Active, Inactive };
enum class SavedTranscriptEntryStatus { Complete, Failed, Interrupted };

struct SavedMeetingSummary {
    std::int64_t meeting_id = 0;
    std::string title;
    std::string started_at;
    SavedMeetingStatus status = SavedMeetingStatus::Active;
};

struct SavedMeetingMember {
    std::int64_t meeting_member_id = 0;
    std::string name;
    domain::AgentProductName agent_product{};
    domain::AgentProvider provider{};
    std::optional<std::string> model;
};

struct SavedMeetingDetail {
    std::int64_t meeting_id = 0;
    std::string title;
    std::string started_at;
    SavedMeetingStatus status = SavedMeetingStatus::Active;
    std::vector<std::string> shared_directories;
    std::vector<SavedMeetingMember> saved_meeting_members;
};

struct SavedTranscriptEntry {
    std::optional<std::string> model;
    std::optional<std::string> reasoning;
    std::optional<std::string> speed;
    std::int64_t id = 0;
    std::int64_t meeting_id = 0;
    std::optional<std::int64_t> meeting_member_id;
    domain::TranscriptEntryType entry_type{};
    domain::TranscriptEntrySpeakerType speaker_type{};
    std::string content;
    SavedTranscriptEntryStatus status = SavedTranscriptEntryStatus::Complete;
    std::string started_at;
    std::string created_at;
};

// The five outcomes shared by the history queries and changes.
enum class HistoryStatus { Success, InvalidRequest, NotFound, Unavailable, UnexpectedFailure };

template <class T>
struct HistoryQueryResult {
    HistoryStatus status = HistoryStatus::Unavailable;
    std::optional<T> data;  // present exactly when status is Success

    static HistoryQueryResult success(T value) { return {HistoryStatus::Success, std::move(value)}; }
    static HistoryQueryResult of(HistoryStatus status) { return {status, std::nullopt}; }
};

struct DeleteMeetingResult {
    HistoryStatus status = HistoryStatus::Unavailable;
};

struct RenameMeetingResult {
    HistoryStatus status = HistoryStatus::Unavailable;
    std::optional<std::string> title;  // the title as stored, on success
};

struct SelectedModelConfiguration {
    std::int64_t meeting_member_id = 0;
    std::int64_t agent_meeting_member_id = 0;
    domain::SupportedModelConfigurations model_configuration;
};

struct GetSelectedModelConfigurationsResult {
    enum class Status { Success, MeetingNotFound, Unavailable, PersistenceFailure };
    Status status = Status::Unavailable;
    std::vector<SelectedModelConfiguration> selections;  // only written on success
};

enum class ActiveMeetingPersistenceErrorReason { WriteFailed, ReplyMemberNotFound };

struct ActiveMeetingPersistenceState {
    std::optional<ActiveMeetingPersistenceErrorReason> error;  // none: "available"

    static ActiveMeetingPersistenceState available() { return {}; }
    bool operator==(const ActiveMeetingPersistenceState&) const = default;
};

struct ActiveMeetingPersistenceError {
    std::string meeting_id;
    ActiveMeetingPersistenceErrorReason reason = ActiveMeetingPersistenceErrorReason::WriteFailed;
};

struct SupportedModelConfigurationOptions {
    domain::AgentProductName agent_product{};
    std::vector<domain::SupportedModelConfigurations> configurations;
    domain::SupportedModelConfigurations default_configuration;
};

// Live ids of a new meeting and its members with the stored ids they were given.
struct CreatedMeetingPersistenceMapping {
    std::vector<std::pair<std::string, std::int64_t>> ids;
};

// What the live meeting's recording is handed; this build drops all of it unread.

// One reply chunk shown to the Host. A reply id names one member reply (a version-4 UUID).
struct VisibleReplyChunk {
    domain::SupportedModelConfigurations model_configuration;
    std::string reply_id;
    std::string member_id;
    std::string delta;
    bool done = false;
};

// A member that failed to join; `time` is the status report's updated-at text.
struct MemberFailure {
    std::string meeting_id;
    std::string member_name;
    std::string time;
    std::optional<std::string> error_message;
    domain::MeetingMemberStatus member_status = domain::MeetingMemberStatus::SessionFailed;
    std::optional<domain::MeetingMemberErrorCode> error_code;

    bool operator==(const MemberFailure&) const = default;
};

struct PermissionOutcome {
    std::string decided_at;
    std::optional<std::string> meeting_id;
    std::optional<std::string> agent_member_name;
    std::optional<std::string> tool_title;
    std::optional<std::string> reason;
    std::string status;  // the resolution's wire text: "selected", "rejected", "cancelled" or "failed"
};

struct AddedMeetingMemberAttachment {
    std::string meeting_id;
    std::string member_id;
    std::int64_t stored_member_id = 0;
};

// The stored side of a meeting as the model-configuration contract reads it.
struct StoredMemberModelConfiguration {
    std::int64_t meeting_member_id = 0;
    std::int64_t agent_meeting_member_id = 0;
    std::optional<domain::SupportedModelConfigurations> model_configuration;  // none: never recorded
};

struct StoredModelConfigurationMeeting {
    std::int64_t meeting_id = 0;
    std::vector<StoredMemberModelConfiguration> members;
};

// Which implementation of the stored-meeting contracts is in use.
enum class PersistenceImplementation : std::uint8_t { Disabled = 1 };

// Wire forms, keys in the listed order.
void to_json(nlohmann::ordered_json& json, SavedMeetingStatus status);
void to_json(nlohmann::ordered_json& json, SavedTranscriptEntryStatus status);
void to_json(nlohmann::ordered_json& json, HistoryStatus status);
void to_json(nlohmann::ordered_json& json, const SavedMeetingSummary& summary);
void to_json(nlohmann::ordered_json& json, const SavedMeetingMember& member);
void to_json(nlohmann::ordered_json& json, const SavedMeetingDetail& detail);
void to_json(nlohmann::ordered_json& json, const SavedTranscriptEntry& entry);
void to_json(nlohmann::ordered_json& json, const HistoryQueryResult<std::vector<SavedMeetingSummary>>& result);
void to_json(nlohmann::ordered_json& json, const HistoryQueryResult<SavedMeetingDetail>& result);
void to_json(nlohmann::ordered_json& json, const HistoryQueryResult<std::vector<SavedTranscriptEntry>>& result);
void to_json(nlohmann::ordered_json& json, const DeleteMeetingResult& result);
void to_json(nlohmann::ordered_json& json, const RenameMeetingResult& result);
void to_json(nlohmann::ordered_json& json, const SelectedModelConfiguration& selection);
void to_json(nlohmann::ordered_json& json, const GetSelectedModelConfigurationsResult& result);
void to_json(nlohmann::ordered_json& json, ActiveMeetingPersistenceErrorReason reason);
void to_json(nlohmann::ordered_json& json, const ActiveMeetingPersistenceState& state);
void to_json(nlohmann::ordered_json& json, const ActiveMeetingPersistenceError& error);
void to_json(nlohmann::ordered_json& json, const SupportedModelConfigurationOptions& options);

}  // namespace talvaro::meeting_transcript_persistence
