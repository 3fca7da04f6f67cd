/*
 * Pins the exact text PersistenceError shows for a range of its kinds, both fixed messages and
 * those built from arguments.
 */
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"

#include <gtest/gtest.h>

namespace talvaro::meeting_transcript_persistence {
namespace {

TEST(PersistenceErrors, DisplayTexts)
{
    using Kind = PersistenceError::Kind;
    EXPECT_EQ(PersistenceError::meeting_not_found(12).display(), "Meeting not found: 12");
    EXPECT_EQ(PersistenceError::of(Kind::DuplicateAgentMeetingMemberIds).display(),
              "Duplicate Agent Meeting Member IDs are not allowed");
    EXPECT_EQ(PersistenceError::of(Kind::SelectedMembersOutsideMeeting).display(),
              "Selected Meeting Members must belong to the Meeting");
    // The arguments are the meeting id and then the member id, while the text names them the other
    // way round: (3, 9) reads as member 9 in meeting 3.
    EXPECT_EQ(PersistenceError::meeting_member_not_found(3, 9).display(), "Meeting Member 9 not found in Meeting 3");
    // Database text is shown as it came, whereas invalid persisted data gets a prefix.
    EXPECT_EQ(PersistenceError::database("database is locked").display(), "database is locked");
    EXPECT_EQ(PersistenceError::invalid_persisted_data("bad status").display(), "Invalid persisted data: bad status");
    EXPECT_EQ(PersistenceError::of(Kind::AgentMeetingMemberNotFound).display(), "Agent Meeting Member does not exist");
    EXPECT_EQ(PersistenceError::of(Kind::UnsupportedModelConfiguration).display(),
              "Unsupported Meeting Member model configuration");
}

}  // namespace
}  // namespace talvaro::meeting_transcript_persistence
