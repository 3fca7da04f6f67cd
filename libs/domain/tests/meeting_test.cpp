/*
 * Covers the life of a meeting record: building the shell with its members, then marking members
 * as failed, prepared, added or rejoining. build_meeting_shell derives ids, title and timestamps
 * from the request's creation time and sequence number, so fixed inputs give fixed text. The
 * member functions change a record in place and take the time as an argument. Many checks compare
 * serialized JSON, which pins key names, key order and how unset fields are written.
 */
#include "domain/meeting/meeting.hpp"
#include "support/environment_variable.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

namespace talvaro::domain::meeting_test {

using namespace std::chrono;
using nlohmann::json;

// The two unset optionals, one inside the product and one at the end, leave no key in the JSON
// expected below.
AgentMember agent(std::string id, std::string name)
{
    return AgentMember{std::move(id), std::move(name),
                       AgentType{AgentProvider::Anthropic, AgentProduct{AgentProductName::ClaudeCode, std::nullopt},
                                 AgentProtocol::Acp, AgentLlm{"claude", "5"}},
                       std::nullopt};
}

// Reasoning and speed are unset here, but a model configuration writes them as null instead of
// dropping the keys.
const SupportedModelConfigurations kHaiku{AgentProductName::ClaudeCode, "claude-haiku-4-5", std::nullopt, std::nullopt};

// 2031-03-05T08:07:59Z
const system_clock::time_point kCreated = system_clock::time_point{seconds{1930464479}};

// Runs with TZ=UTC so the title is predictable; restores the caller's zone afterwards.
class MeetingShellTest : public ::testing::Test {
protected:
    test_support::ScopedTimeZone zone_{"UTC"};
};

TEST_F(MeetingShellTest, NewMeetingWithoutSubjectHasItsKeysInOrder)
{
    MeetingShellRequest request;
    request.members = {{agent("a1", "Ada"), kHaiku}};
    request.created = kCreated;
    // The sequence number is written in hex, so 26 becomes "1a". With the creation time in
    // milliseconds the id is meeting-1930464479000-1a.
    request.sequence = 26;
    auto meeting = build_meeting_shell(request);
    ASSERT_TRUE(meeting);
    // One creation time appears in three forms: to the minute in the title, with "+00:00" in
    // createdAt, and with milliseconds and "Z" in a member's updatedAt. The unset subject and the
    // meeting's own unset update time leave no keys.
    EXPECT_EQ(to_json_text(*meeting),
              R"({"id":"meeting-1930464479000-1a","title":"Meeting on 2031-03-05 08:07","status":"forming",)"
              R"("members":[{"id":"meeting-1930464479000-1a-member-1","meetingId":"meeting-1930464479000-1a",)"
              R"("agentMemberId":"a1","agentMember":{"id":"a1","name":"Ada","agentType":{"provider":"anthropic",)"
              R"("product":{"name":"claude-code"},"protocol":"acp","llm":{"name":"claude","version":"5"}}},)"
              R"("modelConfiguration":{"agentProduct":"claude-code","model":"claude-haiku-4-5","reasoning":null,)"
              R"("speed":null},"status":"preparing","updatedAt":"2031-03-05T08:07:59.000Z"}],)"
              R"("createdAt":"2031-03-05T08:07:59+00:00"})");
}

TEST_F(MeetingShellTest, MembersAreNumberedInOrderAndTimesHaveTheirTwoForms)
{
    MeetingShellRequest request;
    request.subject = "Roadmap";
    request.members = {{agent("a", "A"), kHaiku}, {agent("b", "B"), kHaiku}, {agent("c", "C"), kHaiku}};
    // 123456 microseconds show the precision of each form: createdAt keeps all six digits, while
    // the meeting id and the members' updated_at carry just 123 milliseconds. On a whole second,
    // as in the test above, createdAt has no fraction at all but updatedAt still has ".000".
    request.created = kCreated + microseconds{123456};
    auto meeting = build_meeting_shell(request).value();
    // The request sets no sequence number, which gives the suffix 0.
    EXPECT_EQ(meeting.id, "meeting-1930464479123-0");
    EXPECT_EQ(meeting.created_at, "2031-03-05T08:07:59.123456+00:00");
    EXPECT_EQ(meeting.subject, "Roadmap");
    ASSERT_EQ(meeting.members.size(), 3u);
    // Member ids count from 1 in request order, while the index here starts at 0; 'a' + i rebuilds
    // the agent ids a, b and c.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(meeting.members[i].id, meeting.id + "-member-" + std::to_string(i + 1));
        EXPECT_EQ(meeting.members[i].agent_member_id, std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(meeting.members[i].updated_at, "2031-03-05T08:07:59.123Z");
    }
    EXPECT_EQ(json::parse(to_json_text(meeting)).contains("updatedAt"), false);
}

TEST_F(MeetingShellTest, RefusesAnEmptyMemberList)
{
    // A default request has no members. The refusal is returned as an error value, so callers must
    // test the result before using it.
    auto meeting = build_meeting_shell(MeetingShellRequest{});
    ASSERT_FALSE(meeting);
    EXPECT_EQ(meeting.error().display(), "A meeting needs at least one agent");
}

TEST(MeetingIds, SequenceIsLowerCaseHex)
{
    // The hex suffix has neither padding nor a prefix: 0 stays "0" and 255 becomes "ff".
    EXPECT_EQ(make_meeting_id(1700000000000, 0), "meeting-1700000000000-0");
    EXPECT_EQ(make_meeting_id(1700000000000, 255), "meeting-1700000000000-ff");
    EXPECT_EQ(make_meeting_member_id("meeting-1-0", 3), "meeting-1-0-member-3");
}

// A member as it looks before any change: no session, error or join time. Its update time is
// earlier than the times the tests pass in, so a stale value would show.
MeetingMember member_of(std::string meeting_id)
{
    MeetingMember member;
    member.id = meeting_id + "-member-1";
    member.meeting_id = meeting_id;
    member.agent_member_id = "a1";
    member.agent_member = agent("a1", "Ada");
    member.model_configuration = kHaiku;
    member.updated_at = "2031-03-05T08:07:59.000Z";
    return member;
}

struct FailureCase {
    MeetingMemberErrorCode code;
    std::string_view status;
    std::string_view message;
};

// The code decides the status: InstallationFailed has a status of its own, the other four share
// session-failed. ModelSelectionFailed also replaces the given message with a fixed sentence.
const FailureCase kFailureCases[] = {
    {MeetingMemberErrorCode::InstallationFailed, "installation-failed", "runtime missing"},
    {MeetingMemberErrorCode::AuthRequired, "session-failed", "runtime missing"},
    {MeetingMemberErrorCode::SessionFailed, "session-failed", "runtime missing"},
    {MeetingMemberErrorCode::PreparationFailed, "session-failed", "runtime missing"},
    {MeetingMemberErrorCode::ModelSelectionFailed, "session-failed",
     "The Agent rejected the selected model configuration."},
};

TEST(MeetingMemberChanges, FailedMemberStatusFollowsItsCode)
{
    for (const auto& c : kFailureCases) {
        SCOPED_TRACE(to_wire(c.code));
        MeetingMember member = member_of("m");
        mark_member_failed(member, c.code, "runtime missing", "2031-03-05T09:00:00.000Z");
        // Reading the values back from JSON checks the wire names of status and code together with
        // the fields.
        const json written = json::parse(to_json_text(member));
        EXPECT_EQ(written["status"], c.status);
        EXPECT_EQ(written["errorCode"], to_wire(c.code));
        EXPECT_EQ(written["errorMessage"], c.message);
        EXPECT_EQ(written["updatedAt"], "2031-03-05T09:00:00.000Z");
    }
}

TEST(MeetingMemberChanges, FullMemberKeepsKeyOrder)
{
    MeetingMember member = member_of("m");
    member.agent_session_id = "s1";
    mark_member_failed(member, MeetingMemberErrorCode::AuthRequired, "sign in", "t2");
    // The join time is set after the failure, yet joinedAt comes before updatedAt in the text: key
    // order belongs to the writer, not to the order of assignment. It also differs from the status
    // payload, where both times precede the status.
    member.joined_at = "t1";
    EXPECT_EQ(to_json_text(member),
              R"({"id":"m-member-1","meetingId":"m","agentMemberId":"a1","agentMember":{"id":"a1","name":"Ada",)"
              R"("agentType":{"provider":"anthropic","product":{"name":"claude-code"},"protocol":"acp",)"
              R"("llm":{"name":"claude","version":"5"}}},"modelConfiguration":{"agentProduct":"claude-code",)"
              R"("model":"claude-haiku-4-5","reasoning":null,"speed":null},"agentSessionId":"s1",)"
              R"("status":"session-failed","errorCode":"AUTH_REQUIRED","errorMessage":"sign in","joinedAt":"t1",)"
              R"("updatedAt":"t2"})");
}

TEST(MeetingMemberChanges, PreparedAddedAndRejoinedMembers)
{
    MeetingMember cached = member_of("m");
    MeetingMember prepared = cached;
    prepared.agent_session_id = "session-9";
    prepared.status = MeetingMemberStatus::Joined;
    // The session id comes from the prepared copy, but both times come from the argument:
    // updated_at ends as 08:10:00, not as the 08:07:59 that the prepared copy still holds.
    mark_member_prepared(cached, prepared, "2031-03-05T08:10:00.000Z");
    EXPECT_EQ(cached.agent_session_id, "session-9");
    EXPECT_EQ(cached.joined_at, "2031-03-05T08:10:00.000Z");
    EXPECT_EQ(cached.updated_at, cached.joined_at);

    // A member added to a running meeting starts as Available, whereas shell members start as
    // preparing. Its agent_member_id is taken from the agent's own id.
    MeetingMember added = create_added_meeting_member("m-member-2", "m", agent("b", "Bo"), kHaiku, std::nullopt);
    EXPECT_EQ(added.status, MeetingMemberStatus::Available);
    EXPECT_EQ(added.agent_member_id, "b");
    // True if at least one of the four optionals is set, so a single check covers them all.
    EXPECT_FALSE(added.error_code || added.agent_session_id || added.error_message || added.joined_at);

    mark_member_failed(added, MeetingMemberErrorCode::SessionFailed, "lost", "t");
    // The member has to fail first, or the check for a cleared error code would prove nothing.
    reserve_member_for_rejoin(added);
    EXPECT_EQ(added.status, MeetingMemberStatus::Preparing);
    EXPECT_FALSE(added.error_code);
}

TEST(MeetingRecords, CopiesAreIndependent)
{
    Meeting cached;
    cached.id = "m";
    cached.members.push_back(member_of("m"));
    // The copy is taken before the changes, which reach a deeply nested field, a direct member
    // field and the length of the list. Data shared at one of these levels would show up in the
    // copy.
    const Meeting copy = cached;
    cached.members[0].agent_member.agent_type.llm.name = "changed";
    cached.members[0].model_configuration.model = "changed";
    cached.members.push_back(member_of("m"));
    EXPECT_EQ(copy.members.size(), 1u);
    EXPECT_EQ(copy.members[0].agent_member.agent_type.llm.name, "claude");
    EXPECT_EQ(copy.members[0].model_configuration.model, "claude-haiku-4-5");
}

TEST(MeetingRecords, EnumerationWireTexts)
{
    // Converting through json exercises the JSON conversion of the enumerations; the to_wire calls
    // below check the plain text function.
    EXPECT_EQ(json(MeetingStatus::Blocked).dump(), R"("blocked")");
    EXPECT_EQ(json(MeetingMemberStatus::InstallationFailed).dump(), R"("installation-failed")");
    EXPECT_EQ(to_wire(MeetingMemberErrorCode::PreparationFailed), "PREPARATION_FAILED");
    EXPECT_EQ(to_wire(TranscriptEntryType::SystemMessage), "system-message");
    EXPECT_EQ(to_wire(TranscriptEntryType::Interrupt), "interrupt");
    EXPECT_EQ(to_wire(TranscriptEntrySpeakerType::MeetingMember), "meeting-member");
    EXPECT_EQ(parse_transcript_entry_speaker_type("system"), TranscriptEntrySpeakerType::System);
    // Parsing is case-sensitive, and an unknown text gives nullopt instead of an exception.
    EXPECT_EQ(parse_meeting_member_error_code("auth_required"), std::nullopt);
}

}  // namespace talvaro::domain::meeting_test
