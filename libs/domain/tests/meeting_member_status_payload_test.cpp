/*
 * Turns meeting members into status payloads and compares the JSON text, so that key order is
 * fixed along with the values. A payload is a variant of two shapes: ModelSelectionFailedStatus
 * for that one error code, and OtherMeetingMemberStatus for members in other states. The reader
 * gets no tag naming the shape and has to find it from the keys, which the round trip near the end
 * checks.
 */
#include "domain/contracts/meeting_member_status_payload.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvaro::domain::status_payload_test {

using nlohmann::json;

// A member that has not joined: session id, join time and error fields stay unset, and each test
// adds what it needs. The agent id is held twice, in agent_member_id and in agent_member.id, and
// both must be set.
MeetingMember forming_member()
{
    MeetingMember member;
    member.id = "m-member-1";
    member.meeting_id = "m";
    member.agent_member_id = "a1";
    member.agent_member.id = "a1";
    member.agent_member.name = "Ada";
    member.model_configuration = {AgentProductName::Codex, "gpt-5.5", "low", "fast"};
    member.updated_at = "2031-03-05T08:07:59.000Z";
    return member;
}

TEST(MeetingMemberStatusPayload, MemberFailedBeforeJoiningHasNullSessionAndNoJoinedAt)
{
    MeetingMember member = forming_member();
    // Marking the failure moves updated_at to 08:08:00, so the "now" argument does not show up in
    // the payload. A missing session is written as null, while a missing join time drops its key.
    mark_member_failed(member, MeetingMemberErrorCode::AuthRequired, "Sign in first", "2031-03-05T08:08:00.000Z");
    EXPECT_EQ(
        to_json_text(meeting_member_status_payload(member, "now")),
        R"({"meetingId":"m","memberId":"m-member-1","agentSessionId":null,"updatedAt":"2031-03-05T08:08:00.000Z",)"
        R"("status":"session-failed","errorCode":"AUTH_REQUIRED","errorMessage":"Sign in first"})");
}

TEST(MeetingMemberStatusPayload, JoinedMemberHasNoErrorKeys)
{
    MeetingMember member = forming_member();
    member.agent_session_id = "s-1";
    member.status = MeetingMemberStatus::Joined;
    member.joined_at = "t1";
    member.updated_at = "t1";
    EXPECT_EQ(to_json_text(meeting_member_status_payload(member, "now")),
              R"({"meetingId":"m","memberId":"m-member-1","agentSessionId":"s-1","joinedAt":"t1","updatedAt":"t1",)"
              R"("status":"joined"})");
}

TEST(MeetingMemberStatusPayload, ModelSelectionFailureHasItsOwnShape)
{
    MeetingMember member = forming_member();
    // The text "agent said no" does not reach the payload: for this code a fixed sentence takes
    // its place. This shape also carries the agent's name and the model configuration that was
    // chosen.
    mark_member_failed(member, MeetingMemberErrorCode::ModelSelectionFailed, "agent said no", "t2");
    const auto payload = meeting_member_status_payload(member, "now");
    ASSERT_TRUE(std::holds_alternative<ModelSelectionFailedStatus>(payload));
    EXPECT_EQ(to_json_text(payload),
              R"({"meetingId":"m","memberId":"m-member-1","agentSessionId":null,"updatedAt":"t2",)"
              R"("agentMemberName":"Ada","status":"session-failed","errorCode":"MODEL_SELECTION_FAILED",)"
              R"("errorMessage":"The Agent rejected the selected model configuration.",)"
              R"("modelConfiguration":{"agentProduct":"codex","model":"gpt-5.5","reasoning":"low","speed":"fast"}})");
}

TEST(MeetingMemberStatusPayload, MemberWithoutUpdateTimeReportsNow)
{
    MeetingMember member = forming_member();
    // The time argument is a fallback, used when the member has no update time of its own.
    member.updated_at.reset();
    const auto payload = meeting_member_status_payload(member, "2031-01-01T00:00:00.000Z");
    EXPECT_EQ(std::get<OtherMeetingMemberStatus>(payload).updated_at, "2031-01-01T00:00:00.000Z");
}

TEST(MeetingMemberStatusPayload, ReaderTellsTheShapesApartByTheirKeys)
{
    // One member for each shape: the first has no error, the second is built in place by a lambda
    // that is called at once. Both must come back equal after writing and reading.
    for (const auto& member : {forming_member(), [] {
                                   auto m = forming_member();
                                   mark_member_failed(m, MeetingMemberErrorCode::ModelSelectionFailed, "", "t");
                                   return m;
                               }()}) {
        const auto payload = meeting_member_status_payload(member, "now");
        auto read = read_meeting_member_status_payload(json::parse(to_json_text(payload)));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, payload);
    }
    // This code without agentMemberName, errorMessage and modelConfiguration fits neither shape,
    // so the reader returns an error instead of falling back to the general one.
    auto other_code = read_meeting_member_status_payload(json::parse(
        R"({"meetingId":"m","memberId":"x","agentSessionId":null,"updatedAt":"t","status":"session-failed",)"
        R"("errorCode":"MODEL_SELECTION_FAILED"})"));
    ASSERT_FALSE(other_code);
    EXPECT_EQ(other_code.error().message, "data did not match any variant of untagged enum MeetingMemberStatusPayload");
}

TEST(MeetingMemberStatusPayload, CodeTexts)
{
    EXPECT_EQ(to_wire(OtherMeetingMemberErrorCode::PreparationFailed), "PREPARATION_FAILED");
    EXPECT_EQ(to_wire(ModelSelectionFailedStatusTag::SessionFailed), "session-failed");
    EXPECT_EQ(to_wire(ModelSelectionFailedErrorCode::ModelSelectionFailed), "MODEL_SELECTION_FAILED");
}

}  // namespace talvaro::domain::status_payload_test
