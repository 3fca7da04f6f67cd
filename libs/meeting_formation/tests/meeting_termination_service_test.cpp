/*
 * Tests closing a meeting by running the termination service over a shared meeting cache, a recall
 * store and a persistence stub that counts leaves. Some tests use the real formation service with
 * scripted agent clients, so that stops, sessions and log lines can be observed. Others use a fake
 * formation service, whose gate, failure list and abandon hook fix the timing or the outcome of a
 * close. After closing, the tests read the cached status, the recall entries and the counters,
 * first waiting for background tasks to go idle where preparations are still running.
 */
#include "fake_formation_service.hpp"
#include "formation_test_support.hpp"
#include "meeting_formation/detail/meeting_shell.hpp"
#include "meeting_formation/meeting_termination_service.hpp"
#include "support/must_happen.hpp"

#include <atomic>
#include <thread>

namespace talvaro::meeting_formation::test {
namespace {

using namespace std::chrono_literals;

// Counts leaves; fails them while told to.
class CountingLeave final : public MeetingTerminationPersistence {
public:
    // Counts the call before the outcome is decided, so a leave told to fail still adds to leaves.
    // The lock covers the timestamp, because overlapping closes can get here from two threads.
    bool leave_meeting(const domain::Meeting&, std::string left_at) override
    {
        std::lock_guard lock(mutex);
        ++leaves;
        last_left_at = std::move(left_at);
        return !failing;
    }
    // Returns a copy made under the lock, so the caller's string can't change when a later leave
    // overwrites the stored one.
    std::string left_at() const
    {
        std::lock_guard lock(mutex);
        return last_left_at;
    }
    std::atomic<int> leaves{0};
    std::atomic<bool> failing{false};
    mutable std::mutex mutex;
    std::string last_left_at;
};

class MeetingTerminationTest : public FormationFixture {
protected:
    // Each call builds a separate service, but all of them share this fixture's cache, leave
    // counter and recall, so the effects of a close can be checked through the fixture even when
    // the service was a temporary.
    MeetingTerminationService termination(std::shared_ptr<MeetingFormationService> service)
    {
        return MeetingTerminationService(cache_, std::move(service), leave_, recall_);
    }

    std::shared_ptr<CountingLeave> leave_ = std::make_shared<CountingLeave>();
    std::shared_ptr<ActiveMeetingRecall> recall_ = std::make_shared<ActiveMeetingRecall>();
};

TEST_F(MeetingTerminationTest, ClosingAnUnknownMeetingSucceedsAndChangesNothing)
{
    auto fake = std::make_shared<FakeFormationService>();
    auto service = termination(fake);
    EXPECT_TRUE(service.close_meeting("meeting-none").has_value());
    EXPECT_EQ(fake->abandons(), 0u);
    EXPECT_EQ(leave_->leaves, 0);
}

// Both starts block until they are stopped, so the close is certain to land while the members are
// still being prepared.
TEST_F(MeetingTerminationTest, ClosingDuringPreparationStopsTheMembersAndReportsNothingForThem)
{
    AgentScript slow;
    slow.start_blocks_until_stop = true;
    script("Ada", slow);
    script("Linus", slow);
    auto meeting = create({ada(), linus()});
    // Gives the recall something to lose; without this entry the emptiness check after the close
    // would pass even if nothing had been cleared.
    recall_->record_host(meeting.id, "Hello");
    ASSERT_TRUE(eventually_started("Ada") && eventually_started("Linus"));

    auto service = termination(service_);
    ASSERT_TRUE(service.close_meeting(meeting.id).has_value());
    // At least one, not exactly one: an interrupted preparation may add its own stop to the one
    // from the close.
    EXPECT_GE(client("Ada")->stops(), 1u);
    EXPECT_GE(client("Linus")->stops(), 1u);
    // The checks below are mostly for things that must not happen, so they mean something only
    // after the preparation tasks have ended and can no longer report.
    EXPECT_TRUE(tasks_->wait_idle_for(test_support::kMustHappen));
    const auto closed = cached(meeting.id);
    EXPECT_EQ(closed.status, domain::MeetingStatus::Closed);
    for (const auto& member : closed.members)
        EXPECT_EQ(member.status, domain::MeetingMemberStatus::Preparing);
    EXPECT_TRUE(sink_.payloads().empty());
    EXPECT_FALSE(log_->contains("formation:createMeeting:complete"));
    EXPECT_FALSE(log_->contains("formation:member:prepare:fail"));
    EXPECT_TRUE(recall_->entries(meeting.id).empty());
    EXPECT_EQ(sessions_->size(), 0u);
    EXPECT_EQ(leave_->leaves, 1);
    // The time itself varies from run to run, so only the UTC offset at its end is checked.
    EXPECT_TRUE(leave_->left_at().ends_with("+00:00"));

    // Closing again is harmless and does nothing.
    ASSERT_TRUE(service.close_meeting(meeting.id).has_value());
    EXPECT_EQ(leave_->leaves, 1);
}

TEST_F(MeetingTerminationTest, ASessionThatArrivesAfterTheCloseIsReleasedAndNotReported)
{
    auto fake = std::make_shared<FakeFormationService>();
    fake->close_gate();
    DefaultMeetingFormationRouter router(fake, cache_, nullptr, tasks_, log_);
    auto meeting = router.create_meeting(std::nullopt, {ada()}, std::nullopt, sink_.listener()).value();
    // The preparation must already be held at the gate before the close; otherwise this would not
    // exercise a session that arrives late.
    ASSERT_TRUE(fake->wait_preparations(1));
    auto service = termination(fake);
    ASSERT_TRUE(service.close_meeting(meeting.id).has_value());
    fake->open_gate();
    ASSERT_TRUE(fake->wait_releases(1));
    EXPECT_TRUE(fake->released().at(0).agent_session_id.has_value());
    EXPECT_TRUE(tasks_->wait_idle_for(test_support::kMustHappen));
    EXPECT_TRUE(sink_.payloads().empty());
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Closed);
    EXPECT_EQ(cached(meeting.id).members[0].status, domain::MeetingMemberStatus::Preparing);
}

// Traces four closes of one meeting. The first two fail while abandoning, the third succeeds and
// the fourth finds nothing left to do, so abandons go 1, 2, 3, 3 while leaves stay at 1 from the
// first close on.
TEST_F(MeetingTerminationTest, AFailedStageIsNamedAndTheCloseCanBeRepeatedWithoutLeavingTwice)
{
    auto fake = std::make_shared<FakeFormationService>();
    fake->abandon_failures = {"member-a", "member-b"};
    auto meeting = create_meeting_shell(std::nullopt, {ada()}, {}).value();
    // The meeting goes straight into the cache without a router, so no preparation runs and only
    // the close touches it.
    cache_->with_meetings([&](auto& meetings) { meetings.emplace(meeting.id, meeting); });
    recall_->record_host(meeting.id, "Hello");
    auto service = termination(fake);

    auto first = service.close_meeting(meeting.id);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "Meeting termination failed during agent-sessions");
    // The meeting has one member, yet two ids come back: they are the ones the formation service
    // reported, in its order.
    EXPECT_EQ(first.error().member_ids, (std::vector<std::string>{"member-a", "member-b"}));
    // A failed abandonment does not hold back the other steps: the status, the recall and the
    // leave are all done by the time the error is returned.
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Closed);
    EXPECT_TRUE(recall_->entries(meeting.id).empty());
    EXPECT_EQ(leave_->leaves, 1);

    auto second = service.close_meeting(meeting.id);
    ASSERT_FALSE(second);
    EXPECT_EQ(fake->abandons(), 2u);
    EXPECT_EQ(leave_->leaves, 1);

    fake->abandon_failures.clear();
    EXPECT_TRUE(service.close_meeting(meeting.id).has_value());
    EXPECT_TRUE(service.close_meeting(meeting.id).has_value());
    EXPECT_EQ(fake->abandons(), 3u);
}

TEST_F(MeetingTerminationTest, BothFailedStagesAreNamedInOrder)
{
    auto fake = std::make_shared<FakeFormationService>();
    fake->abandon_failures = {"member-a"};
    leave_->failing = true;
    auto meeting = create_meeting_shell(std::nullopt, {ada()}, {}).value();
    cache_->with_meetings([&](auto& meetings) { meetings.emplace(meeting.id, meeting); });
    auto closed = termination(fake).close_meeting(meeting.id);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().display(), "Meeting termination failed during agent-sessions, persistence");
}

TEST_F(MeetingTerminationTest, TwoOverlappingClosesBothRunEveryStep)
{
    auto fake = std::make_shared<FakeFormationService>();
    // Each close waits in its abandonment until the other has entered its own: a second close
    // that was skipped or made to wait for the first fails the bound instead of hanging.
    Latch both_entered(2);
    fake->on_abandon = [&] {
        if (!both_entered.arrive_and_wait(test_support::kMustHappen))
            ADD_FAILURE() << "the other close never reached its abandonment";
    };
    auto meeting = create_meeting_shell(std::nullopt, {ada()}, {}).value();
    cache_->with_meetings([&](auto& meetings) { meetings.emplace(meeting.id, meeting); });
    recall_->record_host(meeting.id, "Hello");
    auto service = termination(fake);
    std::atomic<int> succeeded{0};
    {
        // The threads join at the end of this block, so every check after it sees both closes
        // finished.
        std::jthread a([&] { succeeded += service.close_meeting(meeting.id).has_value() ? 1 : 0; });
        std::jthread b([&] { succeeded += service.close_meeting(meeting.id).has_value() ? 1 : 0; });
    }
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(fake->abandons(), 2u);
    // One or two leaves are both accepted, since the overlap does not settle whether the second
    // close sees the first one's leave.
    EXPECT_GE(leave_->leaves, 1);
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Closed);
    EXPECT_TRUE(recall_->entries(meeting.id).empty());
    // Closed cleanly: a later close does nothing.
    ASSERT_TRUE(service.close_meeting(meeting.id).has_value());
    EXPECT_EQ(fake->abandons(), 2u);
}

TEST_F(MeetingTerminationTest, ClosingJoinedMembersStopsAndForgetsEverySessionAndNamesThoseThatWouldNotStop)
{
    AgentScript stubborn;
    stubborn.stop_error = AgentClientError(AgentClientErrorCode::StreamFailure, "will not stop");
    script("Ada", stubborn);
    script("Grace", stubborn);
    auto meeting = create({ada(), linus(), grace()});
    // Joining happens in the background; reading the cache before completion could still show
    // members being prepared.
    ASSERT_TRUE(wait_complete());
    const auto joined = cached(meeting.id);
    for (const auto& member : joined.members)
        ASSERT_EQ(member.status, domain::MeetingMemberStatus::Joined) << member.error_message.value_or("");
    ASSERT_EQ(sessions_->size(), 3u);

    auto closed = termination(service_).close_meeting(meeting.id);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().display(), "Meeting termination failed during agent-sessions");
    // Ada and Grace, at indexes 0 and 2, refuse to stop; Linus at index 1 stops normally and must
    // not be named. The sessions of all three are still forgotten.
    EXPECT_EQ(closed.error().member_ids, (std::vector<std::string>{joined.members[0].id, joined.members[2].id}));
    for (auto name : {"Ada", "Linus", "Grace"})
        EXPECT_EQ(client(name)->stops(), 1u) << name;
    EXPECT_EQ(sessions_->size(), 0u);
    EXPECT_EQ(leave_->leaves, 1);
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Closed);
}

// The injected thread starter refuses every request, so the stops can't rely on a thread of their
// own and must still happen before the close can succeed.
TEST_F(MeetingTerminationTest, StopsThatGetNoThreadStillCompleteTheClose)
{
    // Shared ownership keeps the counter alive for as long as the service holds the starter that
    // captured it.
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto service = DefaultMeetingFormationService::with_components(
        factory_, sessions_, std::make_shared<common_skills::SharedDirectorySandboxServiceImplementation>(),
        std::make_shared<common_skills::CommonSkillsServiceImplementation>(), log_,
        [asked](std::string_view, core::ThreadBody) -> core::Result<std::jthread, std::error_code> {
            ++*asked;
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    DefaultMeetingFormationRouter router(service, cache_, nullptr, tasks_, log_);
    // Each start ends once its client is stopped; a stop that never runs fails the bound.
    for (std::string name : {"Ada", "Linus"}) {
        AgentScript slow;
        // The name is captured by value because the script runs on after this loop iteration has
        // ended.
        slow.on_start = [this, name]() -> std::optional<AgentClientError> {
            EXPECT_TRUE(client(name)->wait_stopped(test_support::kMustHappen)) << name << " was never stopped";
            return AgentClientError::local(AgentClientErrorCode::StreamFailure, "stopped while starting");
        };
        script(name, slow);
    }
    auto meeting = router.create_meeting(std::nullopt, {ada(), linus()}, std::nullopt, sink_.listener()).value();
    ASSERT_TRUE(eventually_started("Ada") && eventually_started("Linus"));

    ASSERT_TRUE(termination(service).close_meeting(meeting.id).has_value());
    // One refused thread request for each of the two members.
    EXPECT_EQ(*asked, 2);
    // The close's stop, then the interrupted preparation's own.
    EXPECT_EQ(client("Ada")->stops(), 2u);
    EXPECT_EQ(client("Linus")->stops(), 2u);
    EXPECT_TRUE(tasks_->wait_idle_for(test_support::kMustHappen));
    EXPECT_EQ(sessions_->size(), 0u);
    EXPECT_EQ(leave_->leaves, 1);
    EXPECT_EQ(cached(meeting.id).status, domain::MeetingStatus::Closed);
}

TEST(ActiveMeetingTerminationPersistence, TheLiveMeetingsPersistenceLeavesEveryMeeting)
{
    ActiveMeetingTerminationPersistence persistence(
        meeting_transcript_persistence::create_meeting_persistence()->active_meeting_persistence);
    EXPECT_TRUE(persistence.leave_meeting(domain::Meeting{}, "2025-01-01T00:00:00+00:00"));
}

}  // namespace
}  // namespace talvaro::meeting_formation::test
