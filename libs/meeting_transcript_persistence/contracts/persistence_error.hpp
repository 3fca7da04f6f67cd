/*
 * Declares one value type for failures, in which the kind decides which of the other fields carry
 * data. Errors are built by the static factories, compared by value and turned into text by
 * display().
 */
#pragma once

#include <cstdint>
#include <string>

namespace talvaro::meeting_transcript_persistence {

// The failure of the stored-meeting, transcript and model-configuration contracts.
struct PersistenceError {
    enum class Kind {
        MeetingNotFound,
        DuplicateAgentMeetingMemberIds,
        SelectedMembersOutsideMeeting,
        MeetingPersistenceUnavailable,
        MeetingMemberNotFound,
        TranscriptPersistenceUnavailable,
        ModelConfigurationPersistenceUnavailable,
        Database,
        InvalidPersistedData,
        AgentMeetingMemberNotFound,
        UnsupportedModelConfiguration,
    };

    // A default-constructed error counts as a Database failure with empty detail, so display()
    // gives an empty string for it.
    Kind kind = Kind::Database;
    std::int64_t meeting_id = 0;  // MeetingNotFound, MeetingMemberNotFound
    std::int64_t member_id = 0;  // MeetingMemberNotFound
    std::string detail;  // Database: the database error's text; InvalidPersistedData: the detail

    static PersistenceError meeting_not_found(std::int64_t meeting_id);
    static PersistenceError meeting_member_not_found(std::int64_t meeting_id, std::int64_t member_id);
    static PersistenceError database(std::string text);
    static PersistenceError invalid_persisted_data(std::string detail);
    static PersistenceError of(Kind kind);

    std::string display() const;
    // Compares ids and detail as well as the kind: MeetingNotFound for meeting 4 differs from
    // MeetingNotFound for meeting 5.
    bool operator==(const PersistenceError&) const = default;
};

}  // namespace talvaro::meeting_transcript_persistence
