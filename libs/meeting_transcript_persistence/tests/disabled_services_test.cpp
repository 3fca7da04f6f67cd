/*
 * Checks how the persistence services behave when nothing is stored, reaching them through
 * create_meeting_persistence as a caller would. The live-meeting service accepts calls and reports
 * itself available, the history pair answers with an unavailable status, and the other three
 * return errors of their own kinds. Each test that needs services builds a new set, so no state
 * passes between tests. The parsing of stored meeting ids is tested here too.
 */
#include "meeting_transcript_persistence/detail/selected.hpp"
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>

namespace talvaro::meeting_transcript_persistence {
namespace {

using Kind = PersistenceError::Kind;

template <class T>
std::string wire(const T& value)
{
    // ordered_json keeps keys in the order they were written, so the tests can compare whole
    // strings and key order counts.
    return nlohmann::ordered_json(value).dump();
}

MeetingPersistenceServices services()
{
    // The time only has to be passed; no test here reads it back.
    auto created = create_meeting_persistence("2026-01-01T00:00:00+00:00");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(created.has_value());
    return std::move(*created);
}

TEST(CreateMeetingPersistence, ComposesSixServices)
{
    const auto composed = services();
    EXPECT_TRUE(composed.active_meeting_persistence && composed.meeting_history_query &&
                composed.meeting_history_service && composed.model_configuration_persistence &&
                composed.meeting_persistence_service && composed.transcript_persistence_service);
    EXPECT_EQ(composed.meeting_persistence_service->implementation(), PersistenceImplementation::Disabled);
    // Compared as a number, so renumbering the enumerators of PersistenceImplementation fails here
    // even if the names stay the same.
    EXPECT_EQ(static_cast<int>(composed.transcript_persistence_service->implementation()), 1);
    // Also covers the default argument: the start-up time may be left out.
    EXPECT_TRUE(create_meeting_persistence().has_value());
}

TEST(DisabledActiveMeetingPersistence, RecordsNothingAndStaysAvailable)
{
    // The set of services is a temporary that is gone after this line; the shared pointer taken
    // from it keeps the service alive.
    auto active = services().active_meeting_persistence;
    domain::Meeting meeting;
    meeting.id = "meeting-1-0";
    meeting.created_at = "2026-01-01T00:00:00+00:00";

    auto created = active->create_meeting(meeting, {"/home/host/shared"});
    ASSERT_TRUE(created.has_value());
    // Two layers: the outer result says the call succeeded, the inner optional is empty because no
    // record was made. A caller must not take success to mean that there is a record.
    EXPECT_FALSE(created->has_value());
    auto resolved = active->resolve_added_meeting_member(domain::MeetingMember{});
    ASSERT_TRUE(resolved.has_value());
    EXPECT_FALSE(resolved->has_value());
    // These calls return nothing to check. They must simply go through, and the state read at the
    // end must not have turned into an error because of them.
    active->attach_added_meeting_member({"meeting-1-0", "meeting-1-0-member-1", 7});
    active->attach_meeting("meeting-1-0", {{{"meeting-1-0", 1}}});
    const auto reply_id = "6f1c2a4e-8d3b-4c7a-9e5f-0a1b2c3d4e5f";
    active->record_host_message("meeting-1-0", "hello", "now");
    active->record_reply_chunk("meeting-1-0", {{}, reply_id, "meeting-1-0-member-1", "hi", true}, "now");
    active->record_reply_failure("meeting-1-0", reply_id, "meeting-1-0-member-1", "now");
    active->record_interrupt(domain::MeetingMember{}, "now", std::nullopt);
    active->record_member_failure({"meeting-1-0", "Ada", "now", "no", domain::MeetingMemberStatus::SessionFailed,
                                   domain::MeetingMemberErrorCode::SessionFailed});
    active->record_permission_outcome({"now", "meeting-1-0", "Ada", "Edit", std::nullopt, "selected"});
    EXPECT_TRUE(active->leave_meeting(meeting).has_value());

    // An id that was never created and an empty one get the same answer as the one used above, so
    // the state does not depend on a meeting being known.
    for (const auto* id : {"meeting-1-0", "never-existed", ""})
        EXPECT_EQ(wire(active->get_state(id)), R"({"status":"available"})");
}

TEST(DisabledActiveMeetingPersistence, NeverCallsAnErrorListener)
{
    auto active = services().active_meeting_persistence;
    // The listener holds its own share of the flag, so the flag stays valid however long the
    // listener is kept.
    auto called = std::make_shared<std::atomic<bool>>(false);
    // Registration hands back 0 here, so 0 cannot be taken as the id of a listener that will be
    // called.
    EXPECT_EQ(active->on_persistence_error([called](const ActiveMeetingPersistenceError&) { *called = true; }), 0u);
    active->record_reply_chunk("m", {{}, "r", "x", "text", false}, "now");
    // Removing the id just handed out and one that was never handed out must both be harmless.
    active->remove_persistence_error_listener(0);
    active->remove_persistence_error_listener(42);
    EXPECT_FALSE(*called);
}

TEST(DisabledMeetingHistory, AnswersUnavailableForEveryId)
{
    auto composed = services();
    EXPECT_EQ(wire(composed.meeting_history_query->list_meetings()), R"({"status":"unavailable"})");
    // Numbers, a negative, a live-meeting style id and an empty text are mixed on purpose: a
    // malformed id must give unavailable too, not invalid-request or not-found.
    for (const std::string_view id : {"1", "0", "-5", "987654321", "meeting-1700000000000-ab", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(wire(composed.meeting_history_query->get_meeting(id)), R"({"status":"unavailable"})");
        EXPECT_EQ(wire(composed.meeting_history_query->get_transcript(id)), R"({"status":"unavailable"})");
        EXPECT_EQ(wire(composed.meeting_history_service->delete_meeting(id)), R"({"status":"unavailable"})");
        EXPECT_EQ(wire(composed.meeting_history_service->rename_meeting(id, "New title")),
                  R"({"status":"unavailable"})");
    }
}

// The whole text has to be one signed 64-bit decimal number. 9223372036854775807 is the largest
// that fits, and one more gives nothing instead of wrapping. A plus sign, a space on either side
// or trailing letters also give nothing, so "12abc" is not read as 12.
TEST(StoredMeetingId, IsTheWholeDecimalNumberTheTextIs)
{
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"42", 42},
        {"0", 0},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12abc", std::nullopt},
        {"meeting-1700000000000-ab", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Optionals are compared, so a valid 0 stays distinct from no id at all.
        EXPECT_EQ(read_stored_meeting_id(c.text), c.id);
    }
}

TEST(DisabledMeetingPersistenceService, RestoresNothingAndRefusesTheRest)
{
    auto stored = services().meeting_persistence_service;
    auto restored = stored->initialize();
    ASSERT_TRUE(restored.has_value());
    // Initialisation is the one call here that succeeds, with an empty list, so a caller can start
    // up as if there were no earlier meetings.
    EXPECT_TRUE(restored->empty());

    const domain::Meeting meeting{};
    const auto expected = PersistenceError::of(Kind::MeetingPersistenceUnavailable);
    EXPECT_EQ(stored->create_meeting({}).error(), expected);
    EXPECT_EQ(stored->update_meeting_title(meeting, "x").error(), expected);
    EXPECT_EQ(stored->leave_meeting(meeting).error(), expected);
    EXPECT_EQ(stored->resume_meeting({}).error(), expected);
    EXPECT_EQ(stored->delete_meeting(3).error(), expected);
    EXPECT_EQ(stored->get_meeting(3).error(), expected);
    EXPECT_EQ(stored->list_meetings().error(), expected);
    // Only a fragment is matched, which leaves the rest of the wording free to change.
    EXPECT_NE(expected.display().find("not available in this build"), std::string::npos);
}

// Each of the two services refuses with its own error kind, so a caller can tell from the error
// which storage is absent.
TEST(DisabledTranscriptAndModelConfigurationPersistence, RefuseWithTheirOwnCase)
{
    auto composed = services();
    const auto transcripts = PersistenceError::of(Kind::TranscriptPersistenceUnavailable);
    EXPECT_EQ(composed.transcript_persistence_service->append_transcript_entry({}).error(), transcripts);
    EXPECT_EQ(composed.transcript_persistence_service->get_meeting_transcript(1).error(), transcripts);
    EXPECT_NE(transcripts.display().find("not available in this build"), std::string::npos);

    const auto configurations = PersistenceError::of(Kind::ModelConfigurationPersistenceUnavailable);
    // A reference into composed, which must therefore outlive it.
    auto& persistence = *composed.model_configuration_persistence;
    EXPECT_EQ(persistence.get_meeting("meeting-1-0").error(), configurations);
    EXPECT_EQ(persistence.find_agent_meeting_member(1).error(), configurations);
    EXPECT_EQ(persistence.save_meeting_member_model_configuration({}).error(), configurations);
    // This text is pinned whole and, unlike the transcript one, does not mention the build.
    EXPECT_EQ(configurations.display(), "Meeting Member model configuration persistence is unavailable");
}

}  // namespace
}  // namespace talvaro::meeting_transcript_persistence
