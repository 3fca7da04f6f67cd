/*
 * Builds the contracts' error values and turns them into text. Each factory fills only the fields
 * its kind uses and leaves the others at zero or empty; display() then chooses by kind which
 * fields go into the message.
 */
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"

namespace talvaro::meeting_transcript_persistence {

PersistenceError PersistenceError::meeting_not_found(std::int64_t meeting_id)
{
    // The braces fill the fields in declaration order: kind, meeting_id, member_id, detail.
    // Swapping the two ids in the struct would still compile but would mix them up here.
    return {Kind::MeetingNotFound, meeting_id, 0, {}};
}

PersistenceError PersistenceError::meeting_member_not_found(std::int64_t meeting_id, std::int64_t member_id)
{
    return {Kind::MeetingMemberNotFound, meeting_id, member_id, {}};
}

PersistenceError PersistenceError::database(std::string text)
{
    return {Kind::Database, 0, 0, std::move(text)};
}

PersistenceError PersistenceError::invalid_persisted_data(std::string detail)
{
    return {Kind::InvalidPersistedData, 0, 0, std::move(detail)};
}

PersistenceError PersistenceError::of(Kind kind)
{
    // For kinds whose text needs no ids or detail. Database passed through here would display as
    // an empty string.
    return {kind, 0, 0, {}};
}

std::string PersistenceError::display() const
{
    // There is no default label, so a compiler can warn when a new kind has no text. The return
    // after the switch covers values outside the enumeration.
    switch (kind) {
    case Kind::MeetingNotFound: return "Meeting not found: " + std::to_string(meeting_id);
    case Kind::DuplicateAgentMeetingMemberIds: return "Duplicate Agent Meeting Member IDs are not allowed";
    case Kind::SelectedMembersOutsideMeeting: return "Selected Meeting Members must belong to the Meeting";
    case Kind::MeetingPersistenceUnavailable: return "Meeting persistence is not available in this build";
    case Kind::MeetingMemberNotFound:
        return "Meeting Member " + std::to_string(member_id) + " not found in Meeting " + std::to_string(meeting_id);
    case Kind::TranscriptPersistenceUnavailable: return "Transcript persistence is not available in this build";
    case Kind::ModelConfigurationPersistenceUnavailable:
        return "Meeting Member model configuration persistence is unavailable";
    case Kind::Database: return detail;
    case Kind::InvalidPersistedData: return "Invalid persisted data: " + detail;
    case Kind::AgentMeetingMemberNotFound: return "Agent Meeting Member does not exist";
    case Kind::UnsupportedModelConfiguration: return "Unsupported Meeting Member model configuration";
    }
    return detail;
}

}  // namespace talvaro::meeting_transcript_persistence
