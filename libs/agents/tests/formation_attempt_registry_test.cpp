/*
 * Exercises the record of clients still being prepared for a meeting: begin opens an attempt,
 * finish ends it, and cancel_meeting marks the meeting, stops its clients and blocks until their
 * attempts are over. Because of that block, the tests that cancel running attempts use a second
 * thread to play the preparation, which finishes or replaces the attempts once it sees the stops.
 * The list cancel_meeting gives back names the members whose client failed to stop.
 */
#include "agent_client/testing/scripted_agent_client.hpp"
#include "agents/formation_attempt_registry.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace talvaro::agents {
namespace {

using namespace std::chrono_literals;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using agent_client::testing::AgentScript;
using agent_client::testing::ScriptedAgentClient;
using test_support::eventually;

std::shared_ptr<ScriptedAgentClient> client(AgentScript script = {})
{
    return std::make_shared<ScriptedAgentClient>(domain::AgentType{}, std::move(script));
}

// A stop that fails is still counted by stops(), so the tests can wait for it and tell it from a
// stop that never came.
AgentScript failing_stop()
{
    AgentScript script;
    script.stop_error = AgentClientError(AgentClientErrorCode::StreamFailure, "stop failed");
    return script;
}

TEST(FormationAttemptRegistry, CancellingAMeetingWithoutAttemptsMarksItAndGivesNothing)
{
    FormationAttemptRegistry attempts;
    EXPECT_FALSE(attempts.is_cancelled("m1"));
    // The mark belongs to the meeting id and needs no attempt to exist, so a preparation that
    // comes later still finds the meeting cancelled.
    EXPECT_TRUE(attempts.cancel_meeting("m1").empty());
    EXPECT_TRUE(attempts.is_cancelled("m1"));
    EXPECT_FALSE(attempts.is_cancelled("m2"));
}

TEST(FormationAttemptRegistry, FinishForgetsTheAttemptAndFinishingAnUnknownMemberDoesNothing)
{
    FormationAttemptRegistry attempts;
    attempts.finish("nobody");
    attempts.begin("m1", "a", client());
    EXPECT_TRUE(attempts.has_attempt("a"));
    attempts.finish("a");
    EXPECT_FALSE(attempts.has_attempt("a"));
}

TEST(FormationAttemptRegistry, CancelStopsTheMeetingsClientsAndWaitsUntilTheirPreparationsFinish)
{
    FormationAttemptRegistry attempts;
    auto first = client();
    auto second = client();
    auto other = client();
    attempts.begin("m1", "a", first);
    attempts.begin("m1", "b", second);
    attempts.begin("m2", "c", other);

    std::atomic<bool> finished{false};
    // Declared after the registry, the clients and the flag it refers to, so the jthread's joining
    // destructor runs before any of them is destroyed.
    std::jthread preparation([&] {
        // The preparation ends once its client was stopped, as a real agent call would.
        while (first->stops() == 0 || second->stops() == 0)
            std::this_thread::sleep_for(1ms);
        // Gives a cancel_meeting that waits only for the stops time to return too early, with
        // `finished` still false.
        std::this_thread::sleep_for(20ms);
        // Set before the finishes, because they are what lets cancel_meeting return; in the other
        // order the check of `finished` could come first.
        finished = true;
        attempts.finish("a");
        attempts.finish("b");
    });
    EXPECT_TRUE(attempts.cancel_meeting("m1").empty());
    EXPECT_TRUE(finished);
    EXPECT_EQ(first->stops(), 1u);
    EXPECT_EQ(second->stops(), 1u);
    EXPECT_EQ(other->stops(), 0u);
    EXPECT_FALSE(attempts.has_attempt("a"));
    EXPECT_FALSE(attempts.has_attempt("b"));
    EXPECT_TRUE(attempts.has_attempt("c"));
}

TEST(FormationAttemptRegistry, StopsThatGetNoThreadRunOnTheCallingThread)
{
    std::atomic<int> asked{0};
    // The registry is given the function that launches its threads. This one refuses each request,
    // so cancel_meeting has to make both stops itself.
    FormationAttemptRegistry attempts(
        [&](std::string_view, core::ThreadBody) -> core::Result<std::jthread, std::error_code> {
            ++asked;
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    auto first = client();
    auto second = client(failing_stop());
    attempts.begin("m1", "a", first);
    attempts.begin("m1", "b", second);
    std::jthread preparations([&] {
        // Each preparation ends once its client is stopped, as a real agent call would.
        EXPECT_TRUE(first->wait_stopped(test_support::kMustHappen));
        // Both stops are awaited before either attempt finishes. If cancel_meeting waited for a's
        // attempt before it stopped b's client, this wait would time out.
        EXPECT_TRUE(second->wait_stopped(test_support::kMustHappen));
        attempts.finish("a");
        attempts.finish("b");
    });
    // Both attempts were finished, but b's stop failed, so b is reported and stays on record while
    // a is removed.
    EXPECT_EQ(attempts.cancel_meeting("m1"), (std::vector<std::string>{"b"}));
    // One request per client: the first refusal does not keep the registry from asking again for
    // the second.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(first->stops(), 1u);
    EXPECT_EQ(second->stops(), 1u);
    EXPECT_FALSE(attempts.has_attempt("a"));
    EXPECT_TRUE(attempts.has_attempt("b"));
}

TEST(FormationAttemptRegistry, MembersWhoseClientFailedToStopAreGivenAndKeepTheirAttempts)
{
    FormationAttemptRegistry attempts;
    const std::vector<std::shared_ptr<ScriptedAgentClient>> clients{client(failing_stop()), client(failing_stop()),
                                                                    client()};
    // Begun in the order b, a, c, so that the expected {b, a} tells the order of beginning from
    // the alphabetical one.
    attempts.begin("m1", "b", clients[0]);
    attempts.begin("m1", "a", clients[1]);
    attempts.begin("m1", "c", clients[2]);
    std::jthread preparations([&] {
        // The canceller stops a client only after it marked the attempts cancelled.
        EXPECT_TRUE(eventually(
            [&] { return std::ranges::all_of(clients, [](const auto& each) { return each->stops() > 0; }); }));
        for (auto id : {"a", "b", "c"})
            attempts.finish(id);
    });
    const auto failed = attempts.cancel_meeting("m1");
    // Oldest attempt first.
    EXPECT_EQ(failed, (std::vector<std::string>{"b", "a"}));
    // The thread called finish for all three, yet only c loses its attempt: once the meeting is
    // cancelled, a failed stop keeps the member on record.
    EXPECT_TRUE(attempts.has_attempt("a"));
    EXPECT_TRUE(attempts.has_attempt("b"));
    EXPECT_FALSE(attempts.has_attempt("c"));
}

TEST(FormationAttemptRegistry, BeginningAgainReleasesWhoeverWaitsOnTheOldAttempt)
{
    FormationAttemptRegistry attempts;
    auto old = client();
    attempts.begin("m1", "a", old);
    std::jthread again([&] {
        // Once the old client is stopped the canceller holds the old attempt's signal.
        EXPECT_TRUE(eventually([&] { return old->stops() > 0; }));
        // Nothing calls finish for the old attempt, so replacing it has to be enough to release
        // the waiting cancel_meeting.
        attempts.begin("m1", "a", client());
    });
    // The replaced attempt's signal counts as given; its stop succeeded, so its place goes.
    EXPECT_TRUE(attempts.cancel_meeting("m1").empty());
    // Joined by hand so that begin has surely returned before the check; the release of
    // cancel_meeting alone does not prove that.
    again.join();
    // The fresh attempt is not the canceller's to remove.
    EXPECT_TRUE(attempts.has_attempt("a"));
}

}  // namespace
}  // namespace talvaro::agents
