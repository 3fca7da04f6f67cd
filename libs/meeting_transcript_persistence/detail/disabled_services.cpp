/*
 * Implements the persistence contracts without storing anything. Recording a live meeting reports
 * success and drops its input, while requests about stored meetings, transcripts and model
 * configurations come back with an unavailable error or status. Among those, initialize() is the
 * exception and succeeds with an empty list. No method reads its arguments or changes any state,
 * so the calls can come in any order.
 */
#include "meeting_transcript_persistence/detail/disabled_services.hpp"

namespace talvaro::meeting_transcript_persistence {

namespace {

// The returned std::unexpected converts to a result with any success type, so one helper serves
// all the failing methods that return a PersistenceError.
std::unexpected<PersistenceError> unavailable(PersistenceError::Kind kind)
{
    return std::unexpected(PersistenceError::of(kind));
}

// One kind for each contract, so that display() names the part that is missing: kMeetings gives
// "Meeting persistence is not available in this build".
constexpr auto kMeetings = PersistenceError::Kind::MeetingPersistenceUnavailable;
constexpr auto kTranscripts = PersistenceError::Kind::TranscriptPersistenceUnavailable;
constexpr auto kModelConfigurations = PersistenceError::Kind::ModelConfigurationPersistenceUnavailable;

}  // namespace

core::Result<std::optional<CreatedMeetingPersistenceMapping>, PersistenceError>
DisabledActiveMeetingPersistence::create_meeting(const domain::Meeting&, const std::vector<std::string>&)
{
    // This is a success holding an empty optional: the meeting counts as created, but there are no
    // stored ids. An error here would make every new meeting look like a failed write.
    return std::nullopt;
}

core::Result<std::optional<std::int64_t>, PersistenceError>
DisabledActiveMeetingPersistence::resolve_added_meeting_member(const domain::MeetingMember&)
{
    // Empty means no stored id, which differs from an id of 0.
    return std::nullopt;
}

void DisabledActiveMeetingPersistence::attach_added_meeting_member(const AddedMeetingMemberAttachment&) {}

// Does nothing, as create_meeting() above never hands out a mapping to attach.
void DisabledActiveMeetingPersistence::attach_meeting(std::string_view, const CreatedMeetingPersistenceMapping&) {}

core::Result<void, PersistenceError> DisabledActiveMeetingPersistence::leave_meeting(const domain::Meeting&)
{
    // An empty result means success here, unlike
    // DisabledMeetingPersistenceService::leave_meeting(), which returns an error.
    return {};
}

// None of the record methods keeps its arguments, so the caller's text need not outlive the call.
void DisabledActiveMeetingPersistence::record_host_message(std::string_view, std::string_view, std::string_view) {}
void DisabledActiveMeetingPersistence::record_reply_chunk(std::string_view, const VisibleReplyChunk&, std::string_view)
{
}
void DisabledActiveMeetingPersistence::record_reply_failure(std::string_view, std::string_view, std::string_view,
                                                            std::string_view)
{
}
void DisabledActiveMeetingPersistence::record_interrupt(const domain::MeetingMember&, std::string_view,
                                                        std::optional<std::string_view>)
{
}
void DisabledActiveMeetingPersistence::record_member_failure(const MemberFailure&) {}
void DisabledActiveMeetingPersistence::record_permission_outcome(const PermissionOutcome&) {}

ActiveMeetingPersistenceState DisabledActiveMeetingPersistence::get_state(std::string_view)
{
    // The id is not looked at, so an unknown meeting is reported as available too.
    return ActiveMeetingPersistenceState::available();
}

// Each call returns the same id, so it cannot tell two registrations apart.
std::uint64_t DisabledActiveMeetingPersistence::on_persistence_error(PersistenceErrorListener)
{
    return 0;  // the listener is dropped here: nothing can ever fail to be recorded
}

// Accepts any id, including the 0 from on_persistence_error(), and may be called repeatedly with
// no effect.
void DisabledActiveMeetingPersistence::remove_persistence_error_listener(std::uint64_t) {}

PersistenceImplementation DisabledMeetingPersistenceService::implementation() const
{
    return PersistenceImplementation::Disabled;
}

core::Result<std::vector<SavedMeetingDetail>, PersistenceError> DisabledMeetingPersistenceService::initialize()
{
    // A caller sees no saved meetings instead of a failure. The other methods of this class that
    // return meetings give the kMeetings error.
    return std::vector<SavedMeetingDetail>{};
}

core::Result<SavedMeetingDetail, PersistenceError>
DisabledMeetingPersistenceService::create_meeting(const CreateMeetingInput&)
{
    // Fails without looking at the input, so a faulty request gets the same error as a correct
    // one.
    return unavailable(kMeetings);
}

core::Result<SavedMeetingDetail, PersistenceError>
DisabledMeetingPersistenceService::update_meeting_title(const domain::Meeting&, std::string_view)
{
    return unavailable(kMeetings);
}

core::Result<void, PersistenceError> DisabledMeetingPersistenceService::leave_meeting(const domain::Meeting&)
{
    return unavailable(kMeetings);
}

core::Result<SavedMeetingDetail, PersistenceError>
DisabledMeetingPersistenceService::resume_meeting(const ResumeMeetingInput&)
{
    return unavailable(kMeetings);
}

core::Result<void, PersistenceError> DisabledMeetingPersistenceService::delete_meeting(std::int64_t)
{
    // The id is never looked up, so the error is the unavailable kind and never MeetingNotFound.
    return unavailable(kMeetings);
}

core::Result<SavedMeetingDetail, PersistenceError> DisabledMeetingPersistenceService::get_meeting(std::int64_t)
{
    return unavailable(kMeetings);
}

core::Result<std::vector<SavedMeetingSummary>, PersistenceError> DisabledMeetingPersistenceService::list_meetings()
{
    // An error and not an empty list, in contrast to initialize().
    return unavailable(kMeetings);
}

HistoryQueryResult<std::vector<SavedMeetingSummary>> DisabledMeetingHistoryQuery::list_meetings()
{
    // History results carry a status instead of a PersistenceError. of() leaves data empty, so the
    // JSON form is {"status": "unavailable"}.
    return HistoryQueryResult<std::vector<SavedMeetingSummary>>::of(HistoryStatus::Unavailable);
}

HistoryQueryResult<SavedMeetingDetail> DisabledMeetingHistoryQuery::get_meeting(std::string_view)
{
    // The id text is not parsed, so even a malformed one gives Unavailable and not InvalidRequest.
    return HistoryQueryResult<SavedMeetingDetail>::of(HistoryStatus::Unavailable);
}

HistoryQueryResult<std::vector<SavedTranscriptEntry>> DisabledMeetingHistoryQuery::get_transcript(std::string_view)
{
    return HistoryQueryResult<std::vector<SavedTranscriptEntry>>::of(HistoryStatus::Unavailable);
}

DeleteMeetingResult DisabledMeetingHistoryService::delete_meeting(std::string_view)
{
    return {HistoryStatus::Unavailable};
}

RenameMeetingResult DisabledMeetingHistoryService::rename_meeting(std::string_view, std::string_view)
{
    // The requested title is not echoed back, since a title in the result stands for one that was
    // stored.
    return {HistoryStatus::Unavailable, std::nullopt};
}

core::Result<std::optional<StoredModelConfigurationMeeting>, PersistenceError>
DisabledModelConfigurationPersistence::get_meeting(std::string_view)
{
    // An error, not a success with an empty optional, so the caller can tell a lookup that could
    // not run from one that came back empty.
    return unavailable(kModelConfigurations);
}

core::Result<std::optional<domain::AgentMeetingMemberNameAndProduct>, PersistenceError>
DisabledModelConfigurationPersistence::find_agent_meeting_member(std::int64_t)
{
    return unavailable(kModelConfigurations);
}

core::Result<void, PersistenceError> DisabledModelConfigurationPersistence::save_meeting_member_model_configuration(
    const SaveMeetingMemberModelConfigurationRequest&)
{
    // A save is refused openly, whereas the live recorder drops its input and reports nothing.
    return unavailable(kModelConfigurations);
}

PersistenceImplementation DisabledTranscriptPersistenceService::implementation() const
{
    return PersistenceImplementation::Disabled;
}

core::Result<SavedTranscriptEntry, PersistenceError>
DisabledTranscriptPersistenceService::append_transcript_entry(const AppendTranscriptEntryInput&)
{
    return unavailable(kTranscripts);
}

core::Result<std::vector<SavedTranscriptEntry>, PersistenceError>
DisabledTranscriptPersistenceService::get_meeting_transcript(std::int64_t)
{
    // Returning an error keeps an unreadable transcript distinct from one that has no entries.
    return unavailable(kTranscripts);
}

}  // namespace talvaro::meeting_transcript_persistence
