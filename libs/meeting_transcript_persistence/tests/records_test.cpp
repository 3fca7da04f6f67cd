/*
 * Pins the JSON text of the persistence records. Values are built in place, written through their
 * nlohmann conversions and compared as whole strings, so key names, key order, enum spellings and
 * left-out keys all count. Nothing is read back from JSON here.
 */
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::meeting_transcript_persistence {
namespace {

using domain::AgentProductName;

template <class T>
std::string record_json(const T& value)
{
    // The ordered variant keeps the order in which the writers add keys; plain nlohmann::json
    // would sort them by name and break the comparisons.
    return nlohmann::ordered_json(value).dump();
}

// The last field is left empty on purpose, so that a configuration with an absent value is used
// inside a larger record below.
const domain::SupportedModelConfigurations kConfiguration{AgentProductName::Codex, "gpt-5.2", "high", std::nullopt};

TEST(PersistenceRecords, TranscriptEntriesLeaveOutAbsentKeys)
{
    // Filled by position: the first three empties are model, reasoning and speed, then come id 5
    // and meeting id 2, and the last empty is the member id.
    SavedTranscriptEntry entry{std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               5,
                               2,
                               std::nullopt,
                               domain::TranscriptEntryType::HostMessage,
                               domain::TranscriptEntrySpeakerType::Host,
                               "Hello",
                               SavedTranscriptEntryStatus::Complete,
                               "s",
                               "c"};
    EXPECT_EQ(
        record_json(entry),
        R"({"id":5,"meetingId":2,"entryType":"host-message","speakerType":"host","content":"Hello","status":"complete","startedAt":"s","createdAt":"c"})");
    // The same entry with its four optional fields filled. Their keys take fixed places instead of
    // going to the end: the first three come before id, and meetingMemberId sits between meetingId
    // and entryType.
    entry.model = "gpt-5.2";
    entry.reasoning = "high";
    entry.speed = "fast";
    entry.meeting_member_id = 9;
    entry.entry_type = domain::TranscriptEntryType::MemberReply;
    entry.speaker_type = domain::TranscriptEntrySpeakerType::MeetingMember;
    entry.status = SavedTranscriptEntryStatus::Interrupted;
    EXPECT_EQ(
        record_json(entry),
        R"({"model":"gpt-5.2","reasoning":"high","speed":"fast","id":5,"meetingId":2,"meetingMemberId":9,"entryType":"member-reply","speakerType":"meeting-member","content":"Hello","status":"interrupted","startedAt":"s","createdAt":"c"})");
}

TEST(PersistenceRecords, MeetingsAndMembers)
{
    // Ada has no model and Lin has one, so a single record shows the model key both left out and
    // written. The members keep the order they were given in.
    SavedMeetingDetail detail{3,
                              "Plan",
                              "2026-01-01T00:00:00+00:00",
                              SavedMeetingStatus::Inactive,
                              {"/srv/a"},
                              {{1, "Ada", AgentProductName::ClaudeCode, domain::AgentProvider::Anthropic, std::nullopt},
                               {2, "Lin", AgentProductName::GrokBuild, domain::AgentProvider::Xai, "grok-4.7"}}};
    EXPECT_EQ(
        record_json(detail),
        R"({"meetingId":3,"title":"Plan","startedAt":"2026-01-01T00:00:00+00:00","status":"inactive","sharedDirectories":["/srv/a"],"savedMeetingMembers":[{"meetingMemberId":1,"name":"Ada","agentProduct":"claude-code","provider":"anthropic"},{"meetingMemberId":2,"name":"Lin","agentProduct":"grok-build","provider":"xai","model":"grok-4.7"}]})");
    // The outer braces are the list and the inner ones its single summary, so data is an array
    // even for one meeting.
    EXPECT_EQ(record_json(HistoryQueryResult<std::vector<SavedMeetingSummary>>::success(
                  {{3, "Plan", "t", SavedMeetingStatus::Active}})),
              R"({"status":"success","data":[{"meetingId":3,"title":"Plan","startedAt":"t","status":"active"}]})");
}

TEST(PersistenceRecords, ResultCases)
{
    struct Case {
        HistoryStatus status;
        std::string_view text;
    };
    // Success is not in this table because its text can carry more than the status; it is checked
    // separately.
    constexpr Case kCases[] = {{HistoryStatus::InvalidRequest, "invalid-request"},
                               {HistoryStatus::NotFound, "not-found"},
                               {HistoryStatus::Unavailable, "unavailable"},
                               {HistoryStatus::UnexpectedFailure, "unexpected-failure"}};
    for (const auto& c : kCases) {
        // Built from two raw strings around the case text, so not-found becomes
        // {"status":"not-found"}.
        const auto expected = R"({"status":")" + std::string(c.text) + R"("})";
        // The three result types must write the same text for the same failure, whichever
        // operation it came from.
        EXPECT_EQ(record_json(HistoryQueryResult<SavedMeetingDetail>::of(c.status)), expected);
        EXPECT_EQ(record_json(DeleteMeetingResult{c.status}), expected);
        EXPECT_EQ(record_json(RenameMeetingResult{c.status, std::nullopt}), expected);
    }
    // A successful rename also carries the title, whereas a successful delete has the status
    // alone.
    EXPECT_EQ(record_json(RenameMeetingResult{HistoryStatus::Success, "Renamed"}),
              R"({"status":"success","title":"Renamed"})");
    EXPECT_EQ(record_json(DeleteMeetingResult{HistoryStatus::Success}), R"({"status":"success"})");
}

TEST(PersistenceRecords, SelectedModelConfigurations)
{
    using Status = GetSelectedModelConfigurationsResult::Status;
    // With an empty list and a status other than success, the selections key is left out
    // altogether instead of being written as an empty array.
    EXPECT_EQ(record_json(GetSelectedModelConfigurationsResult{Status::Unavailable, {}}),
              R"({"status":"unavailable"})");
    EXPECT_EQ(record_json(GetSelectedModelConfigurationsResult{Status::MeetingNotFound, {}}),
              R"({"status":"meeting-not-found"})");
    EXPECT_EQ(record_json(GetSelectedModelConfigurationsResult{Status::PersistenceFailure, {}}),
              R"({"status":"persistence-failure"})");
    // 4 is the meeting member id and 8 the agent meeting member id; the two are different numbers
    // so that a swap would show.
    const auto success = record_json(GetSelectedModelConfigurationsResult{Status::Success, {{4, 8, kConfiguration}}});
    EXPECT_EQ(
        success,
        R"({"status":"success","selections":[{"meetingMemberId":4,"agentMeetingMemberId":8,"modelConfiguration":)" +
            domain::to_json_text(kConfiguration) + "}]}");
}

TEST(PersistenceRecords, ActiveMeetingStateAndErrors)
{
    // Building the state from a reason is what makes it an error; the status is not passed
    // separately.
    EXPECT_EQ(record_json(ActiveMeetingPersistenceState{ActiveMeetingPersistenceErrorReason::ReplyMemberNotFound}),
              R"({"status":"error","reason":"reply-member-not-found"})");
    EXPECT_EQ(
        record_json(ActiveMeetingPersistenceError{"meeting-1-0", ActiveMeetingPersistenceErrorReason::WriteFailed}),
        R"({"meetingId":"meeting-1-0","reason":"write-failed"})");
}

}  // namespace
}  // namespace talvaro::meeting_transcript_persistence
