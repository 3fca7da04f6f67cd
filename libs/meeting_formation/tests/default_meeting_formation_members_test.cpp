/*
 * Checks the small functions that turn the outcome of a member's preparation into stored fields,
 * payloads, a meeting status and log lines, with no service, router or thread involved. Each test
 * starts from the same unfinished member, applies one function and compares the fields it should
 * have changed with those it should have left. The fixed stamps and the session id of that member
 * act as markers, so a rewritten field can be told from an untouched one.
 */
#include "logging/testing/capturing_main_log.hpp"
#include "meeting_formation/detail/default_meeting_formation_members.hpp"
#include "meeting_formation/detail/formation_timing_logger.hpp"
#include "meeting_formation/meeting_formation_status.hpp"

#include <gtest/gtest.h>

namespace talvaro::meeting_formation {
namespace {

using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using domain::MeetingMemberErrorCode;
using domain::MeetingMemberStatus;

// The status is not set here and stays at the default of the type; the Forming case further down
// depends on that default. Both stamps hold the same old instant, so a test can see whether a
// function wrote a new one.
domain::MeetingMember preparing()
{
    domain::MeetingMember member;
    member.id = "m-member-1";
    member.meeting_id = "m";
    member.agent_member_id = "ada";
    member.agent_member.name = "Ada";
    member.agent_session_id = "kept";
    member.joined_at = "2025-01-01T00:00:00.000Z";
    member.updated_at = "2025-01-01T00:00:00.000Z";
    return member;
}

TEST(MarkMemberFailed, EachAgentClientErrorCodeGivesItsStatusCodeAndMessage)
{
    struct Case {
        AgentClientErrorCode code;
        MeetingMemberStatus status;
        MeetingMemberErrorCode error_code;
        const char* message;
    };
    // Two rows stand out. ModelSelectionFailure swaps the error's own text for a fixed sentence,
    // and UnavailableRuntime is the one row with InstallationFailed as its status. AuthRequired
    // keeps an error code of its own under SessionFailed, while the remaining five end as
    // SessionFailed in both columns.
    const Case cases[] = {
        {AgentClientErrorCode::ModelSelectionFailure, MeetingMemberStatus::SessionFailed,
         MeetingMemberErrorCode::ModelSelectionFailed, "The Agent rejected the selected model configuration."},
        {AgentClientErrorCode::UnavailableRuntime, MeetingMemberStatus::InstallationFailed,
         MeetingMemberErrorCode::InstallationFailed, "the error"},
        {AgentClientErrorCode::AuthRequired, MeetingMemberStatus::SessionFailed, MeetingMemberErrorCode::AuthRequired,
         "the error"},
        {AgentClientErrorCode::MisconfiguredProxy, MeetingMemberStatus::SessionFailed,
         MeetingMemberErrorCode::SessionFailed, "the error"},
        {AgentClientErrorCode::Busy, MeetingMemberStatus::SessionFailed, MeetingMemberErrorCode::SessionFailed,
         "the error"},
        {AgentClientErrorCode::StreamFailure, MeetingMemberStatus::SessionFailed, MeetingMemberErrorCode::SessionFailed,
         "the error"},
        {AgentClientErrorCode::UnsupportedCapability, MeetingMemberStatus::SessionFailed,
         MeetingMemberErrorCode::SessionFailed, "the error"},
        {AgentClientErrorCode::Cancelled, MeetingMemberStatus::SessionFailed, MeetingMemberErrorCode::SessionFailed,
         "the error"},
    };
    for (const auto& c : cases) {
        // Names the case by the number of its code when a check in the loop fails.
        SCOPED_TRACE(static_cast<int>(c.code));
        auto member = preparing();
        mark_member_failed(member, AgentClientError(c.code, "the error"));
        EXPECT_EQ(member.status, c.status);
        EXPECT_EQ(member.error_code, c.error_code);
        EXPECT_EQ(member.error_message, c.message);
        // A failure stamps updated_at anew but must not touch the session id or joined_at.
        EXPECT_NE(member.updated_at, "2025-01-01T00:00:00.000Z");
        EXPECT_EQ(member.agent_session_id, "kept");
        EXPECT_EQ(member.joined_at, "2025-01-01T00:00:00.000Z");
    }
}

TEST(MarkMemberPrepared, JoinedAtAndUpdatedAtAreOneInstant)
{
    auto member = preparing();
    // The prepared copy carries the old stamps too, so the checks below show that status and
    // session id are taken from it and the stamps are not.
    auto prepared = preparing();
    prepared.status = MeetingMemberStatus::Joined;
    prepared.agent_session_id = "s";
    mark_member_prepared(member, prepared);
    EXPECT_EQ(member.status, MeetingMemberStatus::Joined);
    EXPECT_EQ(member.agent_session_id, "s");
    // Holds reliably only if one clock reading fills both fields; two readings could fall on
    // different milliseconds.
    EXPECT_EQ(member.joined_at, member.updated_at);
    EXPECT_NE(member.updated_at, "2025-01-01T00:00:00.000Z");
}

TEST(StatusPayload, AMemberWithoutStampReportsEmptyText)
{
    auto member = preparing();
    member.updated_at.reset();
    // std::get throws when the payload holds another alternative, so this also checks which kind
    // an unfinished member gives.
    EXPECT_EQ(std::get<domain::OtherMeetingMemberStatus>(status_payload(member)).updated_at, "");
}

TEST(MeetingStatusFromMembers, JoinedThenPreparingThenBlocked)
{
    domain::Meeting meeting;
    meeting.members = {preparing(), preparing()};
    EXPECT_EQ(meeting_status_from_members(meeting), domain::MeetingStatus::Forming);
    // One joined member is enough for Active, even beside a failed one.
    meeting.members[0].status = MeetingMemberStatus::SessionFailed;
    meeting.members[1].status = MeetingMemberStatus::Joined;
    EXPECT_EQ(meeting_status_from_members(meeting), domain::MeetingStatus::Active);
    // SessionFailed and Available together: nobody has joined and nobody is still preparing, so
    // the meeting is Blocked.
    meeting.members[1].status = MeetingMemberStatus::Available;
    EXPECT_EQ(meeting_status_from_members(meeting), domain::MeetingStatus::Blocked);
}

TEST(FormationTimingLogger, AFailureWithoutMessageLogsANullError)
{
    logging::CapturingMainLog log;
    auto member = preparing();
    member.status = MeetingMemberStatus::SessionFailed;
    const auto start = mark_member_preparation_start(log, member);
    log_member_preparation_failed(log, member, start);
    const auto started = log.find("formation:member:prepare:start").value();
    // Compares the whole object, so an additional key would fail as well. The start line says
    // session-failed because the status is logged as it stands at the call, and this member was
    // set to failed beforehand.
    EXPECT_EQ(started.meta,
              (nlohmann::json{{"subsystem", "formation"},
                              {"meetingId", "m"},
                              {"memberId", "m-member-1"},
                              {"agentMemberId", "ada"},
                              {"status", "session-failed"}}));
    const auto failed = log.find("formation:member:prepare:fail").value();
    EXPECT_EQ(failed.level, logging::LogLevel::Warn);
    // The member was given no error_message, so the key holds a JSON null instead of a text.
    EXPECT_TRUE(failed.meta["error"].is_null());
    EXPECT_TRUE(failed.meta.contains("elapsedMs"));
}

}  // namespace
}  // namespace talvaro::meeting_formation
