/*
 * Drives MemberRejoinService and checks what a rejoin refuses, reports and leaves behind. Except
 * in the last test, place() puts a meeting straight into the cache and a rejoin runs against the
 * fake formation service. The tests then compare the returned result, the payloads the sink
 * collected, the cached meeting and the releases the fake saw. The last test runs over the
 * fixture's service_ instead, to follow the recall into the prompt a scripted client receives.
 */
#include "fake_formation_service.hpp"
#include "formation_test_support.hpp"
#include "meeting_formation/detail/meeting_shell.hpp"
#include "meeting_formation/member_rejoin_service.hpp"

#include <thread>

namespace talvaro::meeting_formation::test {
namespace {

using namespace std::chrono_literals;

// The test body and rejoin_ share cache_ and recall_, so a test can change the meeting or the
// recall directly and the service works on that state. rejoin_ is built from fake_ and recall_, so
// it has to stay declared after them.
class MemberRejoinTest : public FormationFixture {
protected:
    // A meeting in the cache whose members have the given statuses.
    domain::Meeting place(std::vector<domain::MeetingMemberStatus> statuses)
    {
        std::vector<domain::AgentMember> members;
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            // Each member is the same agent, so an index keeps the ids apart: two statuses give
            // ada-0 and ada-1.
            auto member = ada();
            member.id = "ada-" + std::to_string(i);
            members.push_back(member);
        }
        auto meeting = create_meeting_shell(std::nullopt, members, {}).value();
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            meeting.members[i].status = statuses[i];
            // A fixed old time lets a test tell a fresh updated_at from the one placed here.
            meeting.members[i].updated_at = "2025-01-01T00:00:00.000Z";
            // Only a failed member starts with an error, which the Preparing report is later
            // expected to have dropped.
            if (statuses[i] == domain::MeetingMemberStatus::SessionFailed) {
                meeting.members[i].error_code = domain::MeetingMemberErrorCode::AuthRequired;
                meeting.members[i].error_message = "sign in";
            }
            // Only a joined member holds a session. Its text is built from the index, so the
            // release test can recognise member 0's session as old-session-0.
            if (statuses[i] == domain::MeetingMemberStatus::Joined)
                meeting.members[i].agent_session_id = "old-session-" + std::to_string(i);
        }
        // Computed from the members, so it has to come after the loop that sets their statuses.
        meeting.status = meeting_status_from_members(meeting);
        // The cache gets a copy, so the returned meeting remains a snapshot of the state before
        // the rejoin.
        cache_->with_meetings([&](auto& meetings) { meetings.insert_or_assign(meeting.id, meeting); });
        return meeting;
    }

    std::shared_ptr<FakeFormationService> fake_ = std::make_shared<FakeFormationService>();
    std::shared_ptr<ActiveMeetingRecall> recall_ = std::make_shared<ActiveMeetingRecall>();
    MemberRejoinService rejoin_{fake_, cache_, recall_, log_};
};

TEST_F(MemberRejoinTest, RefusalsChangeNothing)
{
    const auto closed = place({domain::MeetingMemberStatus::SessionFailed});
    // Closed is written afterwards because place() derives the status from the members.
    cache_->with_meetings([&](auto& meetings) { meetings.at(closed.id).status = domain::MeetingStatus::Closed; });
    // The member that asks to rejoin is the failed one; it is refused because another member of
    // the meeting is still Preparing.
    const auto busy = place({domain::MeetingMemberStatus::SessionFailed, domain::MeetingMemberStatus::Preparing});
    const auto open = place({domain::MeetingMemberStatus::SessionFailed});
    struct Case {
        std::string meeting_id;
        std::string member_id;
        const char* expected;
    };
    const Case cases[] = {
        {"meeting-none", "x", "The meeting is no longer open."},
        {closed.id, closed.members[0].id, "The meeting is no longer open."},
        {busy.id, busy.members[0].id, "Wait until the current activity finishes."},
        {open.id, "nobody", "Meeting member not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Read anew for each case and compared as a whole, so a change to any compared field of
        // the cached meeting would show.
        const auto before = cache_->get(c.meeting_id);
        auto rejoined =
            rejoin_.rejoin_member(c.meeting_id, c.member_id, domain::AgentAuthMethod::Subscription, sink_.listener());
        ASSERT_FALSE(rejoined);
        EXPECT_EQ(rejoined.error().message, c.expected);
        EXPECT_EQ(cache_->get(c.meeting_id), before);
    }
    // Checked once after all four cases: a refusal comes before anything is reported or released.
    EXPECT_TRUE(sink_.payloads().empty());
    EXPECT_TRUE(fake_->released().empty());
}

TEST_F(MemberRejoinTest, ARejoinReportsPreparingFirstThenJoinsWithTheRecall)
{
    const auto meeting = place({domain::MeetingMemberStatus::SessionFailed});
    const auto& member = meeting.members[0];
    // Recorded before the rejoin, so that there is a recall to hand to the new session.
    recall_->record_host(meeting.id, "Where are we?");
    auto rejoined = rejoin_.rejoin_member(meeting.id, member.id, domain::AgentAuthMethod::ApiKey, sink_.listener());
    ASSERT_TRUE(rejoined.has_value()) << rejoined.error().message;

    const auto payloads = sink_.payloads();
    ASSERT_EQ(payloads.size(), 2u);
    const auto& first = std::get<domain::OtherMeetingMemberStatus>(payloads[0]);
    EXPECT_EQ(first.status, domain::MeetingMemberStatus::Preparing);
    // The placed member carried AuthRequired and "sign in"; both must be gone as soon as the
    // member is Preparing again.
    EXPECT_FALSE(first.error_code);
    EXPECT_FALSE(first.error_message);
    EXPECT_NE(first.updated_at, *member.updated_at);
    const auto& last = std::get<domain::OtherMeetingMemberStatus>(payloads[1]);
    EXPECT_EQ(last.status, domain::MeetingMemberStatus::Joined);
    // The caller gets the same status as the listener's last payload, so the two cannot disagree.
    EXPECT_EQ(std::get<domain::OtherMeetingMemberStatus>(*rejoined), last);

    EXPECT_EQ(fake_->recalls().at(0), (std::vector<domain::MeetingRecallEntry>{{"Where are we?", std::nullopt}}));
    const auto after = cached(meeting.id);
    // The meeting's status follows its only member, and the auth method given to the call is
    // stored on that member.
    EXPECT_EQ(after.status, domain::MeetingStatus::Active);
    EXPECT_EQ(after.members[0].agent_member.auth_method, domain::AgentAuthMethod::ApiKey);
    EXPECT_EQ(after.members[0].joined_at, after.members[0].updated_at);
    // The old state had no session: the release asked nothing of any agent.
    EXPECT_FALSE(fake_->released().at(0).agent_session_id);
}

TEST_F(MemberRejoinTest, PreparingIsReportedBeforeTheOldSessionIsReleased)
{
    const auto meeting = place({domain::MeetingMemberStatus::Joined});
    // Left empty until the release, so a release that did not happen differs from one that came
    // before any payload.
    std::optional<std::vector<domain::MeetingMemberStatusPayload>> seen_at_release;
    // Copies the payloads as they stand when the old session is released; later ones do not reach
    // the copy.
    fake_->on_release = [&](const domain::MeetingMember& member) {
        if (member.agent_session_id == "old-session-0")
            seen_at_release = sink_.payloads();
    };
    auto rejoined = rejoin_.rejoin_member(meeting.id, meeting.members[0].id, domain::AgentAuthMethod::Subscription,
                                          sink_.listener());
    ASSERT_TRUE(rejoined.has_value()) << rejoined.error().message;
    ASSERT_TRUE(seen_at_release) << "the old session was not released";
    // Exactly one payload at that moment means Preparing was already out and Joined was not.
    ASSERT_EQ(seen_at_release->size(), 1u);
    EXPECT_EQ(std::get<domain::OtherMeetingMemberStatus>(seen_at_release->at(0)).status,
              domain::MeetingMemberStatus::Preparing);
}

TEST_F(MemberRejoinTest, ARefusalNamesItsKind)
{
    // Here the member asking to rejoin is itself Preparing, whereas the busy case above is held up
    // by another member.
    const auto busy = place({domain::MeetingMemberStatus::Preparing});
    const auto open = place({domain::MeetingMemberStatus::Joined});
    struct Case {
        std::string meeting_id;
        std::string member_id;
        MeetingFormationErrorKind expected;
    };
    const Case cases[] = {
        {"meeting-none", "x", MeetingFormationErrorKind::MeetingNotOpen},
        {busy.id, busy.members[0].id, MeetingFormationErrorKind::MemberBusy},
        {open.id, "nobody", MeetingFormationErrorKind::MemberNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member_id);
        auto rejoined =
            rejoin_.rejoin_member(c.meeting_id, c.member_id, domain::AgentAuthMethod::Subscription, sink_.listener());
        ASSERT_FALSE(rejoined);
        EXPECT_EQ(rejoined.error().kind, c.expected);
        // No cause is attached, because these refusals come from the rejoin's own checks and not
        // from an agent client.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(rejoined.error().cause));
    }
}

TEST_F(MemberRejoinTest, AFailedReleaseKeepsTheClientErrorAsItsCause)
{
    const auto meeting = place({domain::MeetingMemberStatus::Joined});
    fake_->release_error = AgentClientError(AgentClientErrorCode::StreamFailure, "could not stop");
    auto rejoined = rejoin_.rejoin_member(meeting.id, meeting.members[0].id, domain::AgentAuthMethod::Subscription,
                                          sink_.listener());
    ASSERT_FALSE(rejoined);
    EXPECT_EQ(rejoined.error().kind, MeetingFormationErrorKind::Session);
    // get_if gives null when the cause holds another alternative, so the assertion has to precede
    // the use of cause.
    const auto* cause = std::get_if<AgentClientError>(&rejoined.error().cause);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code(), AgentClientErrorCode::StreamFailure);
}

TEST_F(MemberRejoinTest, AFailedReleaseMarksTheMemberFailedAndEndsTheRejoin)
{
    const auto meeting = place({domain::MeetingMemberStatus::Joined});
    fake_->release_error = AgentClientError(AgentClientErrorCode::StreamFailure, "could not stop");
    auto rejoined = rejoin_.rejoin_member(meeting.id, meeting.members[0].id, domain::AgentAuthMethod::Subscription,
                                          sink_.listener());
    ASSERT_FALSE(rejoined);
    EXPECT_EQ(rejoined.error().message, "could not stop");
    const auto member = cached(meeting.id).members[0];
    EXPECT_EQ(member.status, domain::MeetingMemberStatus::SessionFailed);
    // The client's StreamFailure becomes the member's SessionFailed code, while the message is
    // kept word for word.
    EXPECT_EQ(member.error_code, domain::MeetingMemberErrorCode::SessionFailed);
    EXPECT_EQ(member.error_message, "could not stop");
    // The session id is dropped although the release failed, so the cached member no longer refers
    // to old-session-0.
    EXPECT_FALSE(member.agent_session_id);
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Blocked);
    // Preparing, then the failure: the listener is told of it as well as the caller.
    ASSERT_EQ(sink_.payloads().size(), 2u);
    EXPECT_EQ(std::get<domain::OtherMeetingMemberStatus>(sink_.payloads()[1]).error_message, "could not stop");
}

TEST_F(MemberRejoinTest, AFailedPreparationAnswersWithTheFailedStatus)
{
    const auto meeting = place({domain::MeetingMemberStatus::SessionFailed});
    fake_->prepare_error = AgentClientError(AgentClientErrorCode::AuthRequired, "still signed out");
    auto rejoined = rejoin_.rejoin_member(meeting.id, meeting.members[0].id, domain::AgentAuthMethod::Subscription,
                                          sink_.listener());
    // Unlike a failed release, a failed preparation is not an error of the call. The result holds
    // a value, and the failure is in its status.
    ASSERT_TRUE(rejoined.has_value());
    const auto& status = std::get<domain::OtherMeetingMemberStatus>(*rejoined);
    EXPECT_EQ(status.status, domain::MeetingMemberStatus::SessionFailed);
    EXPECT_EQ(status.error_code, domain::OtherMeetingMemberErrorCode::AuthRequired);
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Blocked);
}

TEST_F(MemberRejoinTest, AMeetingClosedDuringThePreparationGetsTheNewSessionReleased)
{
    const auto meeting = place({domain::MeetingMemberStatus::SessionFailed});
    // The gate holds the preparation inside the fake, so that the meeting can be closed midway.
    // The rejoin needs its own thread because the call does not return until the gate opens.
    fake_->close_gate();
    std::optional<core::Result<domain::MeetingMemberStatusPayload, MeetingFormationError>> rejoined;
    std::jthread rejoining([&] {
        rejoined = rejoin_.rejoin_member(meeting.id, meeting.members[0].id, domain::AgentAuthMethod::Subscription,
                                         sink_.listener());
    });
    // Closing the meeting before the preparation has begun could lead to the plain "no longer
    // open" refusal instead.
    ASSERT_TRUE(fake_->wait_preparations(1));
    cache_->with_meetings([&](auto& meetings) { meetings.at(meeting.id).status = domain::MeetingStatus::Closed; });
    fake_->open_gate();
    // The other thread writes rejoined, so it is read only after the join.
    rejoining.join();
    // The outer optional tells that the call returned; the inner result holds its refusal.
    ASSERT_TRUE(rejoined.has_value());
    ASSERT_FALSE(*rejoined);
    EXPECT_EQ(rejoined->error().message, "The meeting was closed while the member was rejoining.");
    // The old state's release, then the new session's.
    ASSERT_EQ(fake_->released().size(), 2u);
    // The session made during the preparation has an id and must be released, since the closed
    // meeting will not use it.
    EXPECT_TRUE(fake_->released().at(1).agent_session_id);
    // Only Preparing was reported; no Joined follows for a closed meeting.
    EXPECT_EQ(sink_.payloads().size(), 1u);
}

TEST_F(MemberRejoinTest, TheRecallReachesTheNewSessionsSetupMessage)
{
    // The first start fails, which leaves the created meeting Blocked with a member that can
    // rejoin.
    AgentScript failing;
    failing.start_error = AgentClientError(AgentClientErrorCode::AuthRequired, "sign in");
    script("Ada", failing);
    auto meeting = create({ada()});
    ASSERT_TRUE(wait_complete());
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Blocked);

    recall_->record_host(meeting.id, "What did we decide?");
    // Replaces the failing script, so that the start made by the rejoin succeeds.
    script("Ada", AgentScript{});
    // A local service over service_ replaces the fixture's rejoin_, which is bound to the fake,
    // but shares its cache and recall.
    MemberRejoinService rejoin(service_, cache_, recall_, log_);
    auto rejoined = rejoin.rejoin_member(meeting.id, meeting.members[0].id, domain::AgentAuthMethod::Subscription,
                                         sink_.listener());
    ASSERT_TRUE(rejoined.has_value()) << rejoined.error().message;
    EXPECT_EQ(std::get<domain::OtherMeetingMemberStatus>(*rejoined).status, domain::MeetingMemberStatus::Joined);
    // Index 1 is the client of the rejoin, as index 0 went to the failed start; its first prompt
    // has to carry the recall.
    const auto prompt = client("Ada", 1)->prompts().at(0);
    EXPECT_NE(prompt.find("## Previous meeting transcript (read-only context)"), std::string::npos);
    EXPECT_NE(prompt.find("What did we decide?"), std::string::npos);
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Active);
}

}  // namespace
}  // namespace talvaro::meeting_formation::test
