/*
 * Declares implementations of the persistence contracts for running without storage. Each final
 * class overrides one contract and declares no fields, so its objects need no set-up and share
 * nothing. They answer in two ways: the live-meeting recorder accepts everything and reports
 * success, while the others report that persistence is unavailable, either as a PersistenceError
 * or as a history status. Code that holds a contract by its base type can use these without a
 * special case, as long as it handles those answers.
 */
#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/active_meeting_persistence.hpp"
#include "meeting_transcript_persistence/contracts/meeting_history.hpp"
#include "meeting_transcript_persistence/contracts/meeting_persistence_service.hpp"
#include "meeting_transcript_persistence/contracts/model_configuration_persistence.hpp"
#include "meeting_transcript_persistence/contracts/transcript_persistence_service.hpp"

namespace talvaro::meeting_transcript_persistence {

// Recording the live meeting succeeds without storing anything; every meeting stays "available".
class DisabledActiveMeetingPersistence final : public ActiveMeetingPersistence {
public:
    // Succeeds with an empty optional, so callers must check for a mapping before using one.
    core::Result<std::optional<CreatedMeetingPersistenceMapping>, PersistenceError>
    create_meeting(const domain::Meeting& meeting, const std::vector<std::string>& shared_directories) override;
    // Also succeeds with an empty optional; no stored id is ever given to an added member.
    core::Result<std::optional<std::int64_t>, PersistenceError>
    resolve_added_meeting_member(const domain::MeetingMember& member) override;
    void attach_added_meeting_member(const AddedMeetingMemberAttachment& attachment) override;
    void attach_meeting(std::string_view meeting_id, const CreatedMeetingPersistenceMapping& mapping) override;
    core::Result<void, PersistenceError> leave_meeting(const domain::Meeting& meeting) override;
    // This and the other record methods return nothing, so a caller learns of no outcome from the
    // call itself.
    void record_host_message(std::string_view meeting_id, std::string_view content,
                             std::string_view created_at) override;
    void record_reply_chunk(std::string_view meeting_id, const VisibleReplyChunk& chunk,
                            std::string_view recorded_at) override;
    void record_reply_failure(std::string_view meeting_id, std::string_view reply_id, std::string_view member_id,
                              std::string_view failed_at) override;
    // The note may be absent; with or without it, the call has no effect.
    void record_interrupt(const domain::MeetingMember& member, std::string_view interrupted_at,
                          std::optional<std::string_view> note) override;
    void record_member_failure(const MemberFailure& failure) override;
    void record_permission_outcome(const PermissionOutcome& outcome) override;
    // Reports the available state for any id, and recording or leaving a meeting never changes it.
    ActiveMeetingPersistenceState get_state(std::string_view meeting_id) override;
    // The listener is never called and the returned id is 0 each time.
    std::uint64_t on_persistence_error(PersistenceErrorListener listener) override;
    void remove_persistence_error_listener(std::uint64_t listener_id) override;
};

// Stored meetings by numeric id. Apart from implementation() and initialize(), each method fails
// with MeetingPersistenceUnavailable whatever its input.
class DisabledMeetingPersistenceService final : public MeetingPersistenceService {
public:
    // Returns Disabled and cannot fail, so a caller can ask this before trying a call that would
    // return an error.
    PersistenceImplementation implementation() const override;
    // Succeeds with an empty list, so code that loads saved meetings through it simply finds none.
    core::Result<std::vector<SavedMeetingDetail>, PersistenceError> initialize() override;
    core::Result<SavedMeetingDetail, PersistenceError> create_meeting(const CreateMeetingInput& input) override;
    core::Result<SavedMeetingDetail, PersistenceError> update_meeting_title(const domain::Meeting& meeting,
                                                                            std::string_view title) override;
    // Returns an error, although the live recorder's method of the same name succeeds; the two are
    // not interchangeable.
    core::Result<void, PersistenceError> leave_meeting(const domain::Meeting& meeting) override;
    core::Result<SavedMeetingDetail, PersistenceError> resume_meeting(const ResumeMeetingInput& input) override;
    core::Result<void, PersistenceError> delete_meeting(std::int64_t meeting_id) override;
    core::Result<SavedMeetingDetail, PersistenceError> get_meeting(std::int64_t meeting_id) override;
    core::Result<std::vector<SavedMeetingSummary>, PersistenceError> list_meetings() override;
};

// Reads the history by text ids. Each answer has the status Unavailable and empty data, so callers
// must look at the status before using the data.
class DisabledMeetingHistoryQuery final : public MeetingHistoryQuery {
public:
    HistoryQueryResult<std::vector<SavedMeetingSummary>> list_meetings() override;
    HistoryQueryResult<SavedMeetingDetail> get_meeting(std::string_view meeting_id) override;
    HistoryQueryResult<std::vector<SavedTranscriptEntry>> get_transcript(std::string_view meeting_id) override;
};

// Changes to the history: both methods return Unavailable, and a rename returns no title.
class DisabledMeetingHistoryService final : public MeetingHistoryService {
public:
    DeleteMeetingResult delete_meeting(std::string_view meeting_id) override;
    RenameMeetingResult rename_meeting(std::string_view meeting_id, std::string_view title) override;
};

// Every method fails with ModelConfigurationPersistenceUnavailable, so reading, looking up and
// saving a configuration all give the same error.
class DisabledModelConfigurationPersistence final : public ModelConfigurationPersistence {
public:
    // The result has two layers: an error for a failed lookup and an optional inside a successful
    // one. Only the error layer is used here.
    core::Result<std::optional<StoredModelConfigurationMeeting>, PersistenceError>
    get_meeting(std::string_view meeting_id) override;
    core::Result<std::optional<domain::AgentMeetingMemberNameAndProduct>, PersistenceError>
    find_agent_meeting_member(std::int64_t agent_meeting_member_id) override;
    // The request is not kept, so a choice passed here is lost unless the caller holds on to it.
    core::Result<void, PersistenceError>
    save_meeting_member_model_configuration(const SaveMeetingMemberModelConfigurationRequest& request) override;
};

// Both appending and reading fail with TranscriptPersistenceUnavailable; only implementation()
// gives a normal answer.
class DisabledTranscriptPersistenceService final : public TranscriptPersistenceService {
public:
    PersistenceImplementation implementation() const override;
    // On failure there is no entry to use, so callers must test the result before reading from it.
    core::Result<SavedTranscriptEntry, PersistenceError>
    append_transcript_entry(const AppendTranscriptEntryInput& input) override;
    core::Result<std::vector<SavedTranscriptEntry>, PersistenceError>
    get_meeting_transcript(std::int64_t meeting_id) override;
};

}  // namespace talvaro::meeting_transcript_persistence
