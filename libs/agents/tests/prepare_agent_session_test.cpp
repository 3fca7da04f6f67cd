/*
 * Runs prepare_agent_session against a scripted client and checks its path: start the client,
 * select the model, send the setup prompt, read the reply, then register the session under its id.
 * A failed step stops the client, ends the attempt and registers nothing. The fixture begins the
 * attempt before it runs the preparation, since cancel_meeting reaches a client through its
 * attempt. Tests that abandon a meeting midway run the preparation on a second thread and wait for
 * a signal from the client, so that the cancel lands in a known step.
 */
#include "agent_client/testing/scripted_agent_client.hpp"
#include "agents/prepare_agent_session.hpp"
#include "domain/model_configuration/supported_model_configurations.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace talvaro::agents {
namespace {

using namespace std::chrono_literals;
using agent_client::AgentClientError;
using agent_client::AgentClientErrorCode;
using namespace agent_client::testing;  // the scripted client, its script and its replies

domain::MeetingMember member(bool with_product = true)
{
    domain::MeetingMember member;
    member.id = "m1-member-1";
    member.meeting_id = "m1";
    member.agent_member_id = "ada";
    member.agent_member.id = "ada";
    member.agent_member.name = "Ada";
    if (with_product)
        member.agent_member.agent_type.product = domain::AgentProduct{domain::AgentProductName::ClaudeCode, {}};
    member.model_configuration = domain::default_model_configuration(domain::AgentProductName::ClaudeCode);
    // A fixed past time, so that the stamp set on joining is sure to differ from it.
    member.updated_at = "2025-01-01T00:00:00.000Z";
    return member;
}

domain::Meeting meeting(const domain::MeetingMember& only)
{
    domain::Meeting meeting;
    meeting.id = "m1";
    meeting.title = "Meeting";
    meeting.members = {only};
    return meeting;
}

// Holds the registries, the log and the client outside the preparation, so a test can inspect them
// after the run or act on them during it. GoogleTest builds a new fixture for each test, so a
// meeting cancelled in one is not cancelled in the next.
class PrepareAgentSession : public ::testing::Test {
protected:
    // Does make_client and run in one go. Tests that need the client while the preparation is
    // running call the two separately, so that `client_` is set before a second thread reads it.
    core::Result<domain::MeetingMember, AgentClientError>
    prepare(AgentScript script, std::vector<domain::MeetingRecallEntry> recall = {}, std::stop_token stop = {})
    {
        make_client(std::move(script));
        return run(std::move(recall), std::move(stop));
    }
    void make_client(AgentScript script)
    {
        client_ = std::make_shared<ScriptedAgentClient>(member_.agent_member.agent_type, std::move(script));
        // Has to come before run(): cancel_meeting stops the clients of recorded attempts, so
        // without this entry an abandonment would find nothing to stop or wait for.
        attempts_.begin("m1", member_.id, client_);
    }
    core::Result<domain::MeetingMember, AgentClientError> run(std::vector<domain::MeetingRecallEntry> recall = {},
                                                              std::stop_token stop = {})
    {
        return prepare_agent_session(AgentSessionPreparation{client_, std::move(recall), "You are Ada.", meeting_,
                                                             member_, attempts_, sessions_, log_, stop});
    }

    // Members are initialised in the order of declaration, and `meeting_` is built from `member_`,
    // so `member_` has to stay above it.
    domain::MeetingMember member_ = member();
    domain::Meeting meeting_ = meeting(member_);
    FormationAttemptRegistry attempts_;
    ActiveAgentSessionRegistry sessions_;
    logging::CapturingMainLog log_;
    std::shared_ptr<ScriptedAgentClient> client_;
};

TEST_F(PrepareAgentSession, AJoinedMemberCarriesItsSessionAndIsRegistered)
{
    auto joined = prepare({});
    ASSERT_TRUE(joined.has_value()) << joined.error().message();
    EXPECT_EQ(joined->agent_session_id, "session-1");
    EXPECT_EQ(joined->status, domain::MeetingMemberStatus::Joined);
    EXPECT_NE(joined->updated_at, member_.updated_at);
    // 24 characters is the length of a stamp with milliseconds and a closing Z, such as
    // 2025-01-01T00:00:00.000Z.
    EXPECT_EQ(joined->updated_at->size(), 24u);
    EXPECT_EQ(sessions_.get("session-1"), client_);
    EXPECT_FALSE(attempts_.has_attempt(member_.id));
    // There is no "stop" at the end: after a successful join the client keeps running and the
    // session registry holds it.
    EXPECT_EQ(client_->calls(), (std::vector<std::string>{"start", "set_model_selection", "send"}));
    EXPECT_EQ(client_->start_instructions(), "You are Ada.");
    EXPECT_EQ(client_->selection(), member_.model_configuration);
    // The expected text comes from setup_message itself, so this shows that the message is sent
    // unchanged, not what its wording is.
    EXPECT_EQ(client_->prompts().at(0), setup_message(meeting_, member_, {}));
    for (auto event : {"formation:member:session-start:complete", "formation:member:model-selection:complete",
                       "formation:member:setup-prompt:start", "formation:member:setup-prompt:complete",
                       "formation:member:join-ready"})
        EXPECT_TRUE(log_.contains(event)) << event;
    const auto ready = log_.find("formation:member:join-ready")->meta;
    // The join-ready line sums up the whole preparation and so carries only the total time, while
    // the line of a single step carries that step's own time.
    EXPECT_TRUE(ready.contains("totalElapsedMs"));
    EXPECT_FALSE(ready.contains("stepElapsedMs"));
    EXPECT_TRUE(log_.find("formation:member:session-start:complete")->meta.contains("stepElapsedMs"));
}

TEST_F(PrepareAgentSession, TheRecallGoesIntoTheSetupMessage)
{
    std::vector<domain::MeetingRecallEntry> recall{{"Hello all", std::nullopt}, {"Hi", "Grace"}};
    ASSERT_TRUE(prepare({}, recall).has_value());
    const auto prompt = client_->prompts().at(0);
    EXPECT_NE(prompt.find("## Previous meeting transcript (read-only context)"), std::string::npos);
    EXPECT_NE(prompt.find("Hello all"), std::string::npos);
    EXPECT_EQ(log_.find("formation:member:join-ready")->meta["recallEntryCount"], 2);
}

TEST_F(PrepareAgentSession, AFailedStepStopsTheClientAndEndsTheAttempt)
{
    struct Case {
        const char* name;
        AgentScript script;
        std::vector<std::string> calls;
    };
    // The cases share one error value, so the comparison below shows that the client's error comes
    // back unchanged whichever step failed.
    const AgentClientError failure(AgentClientErrorCode::AuthRequired, "sign in");
    AgentScript start, model, send, reply;
    start.start_error = failure;
    model.model_error = failure;
    send.replies = {ScriptedReply{.send_error = failure}};
    // Fails on the second item, after one good chunk. The calls are the same as for a failed send,
    // because reading the reply is not a recorded call.
    reply.replies = {ScriptedReply{.steps = {chunk_step("Ready."), error_step(failure)}}};
    const Case cases[] = {
        {"start", start, {"start", "stop"}},
        {"model", model, {"start", "set_model_selection", "stop"}},
        {"send", send, {"start", "set_model_selection", "send", "stop"}},
        {"reply", reply, {"start", "set_model_selection", "send", "stop"}},
    };
    // The cases run on the fixture's shared registries, so the checks at the end of each round
    // also show that no attempt or session is left from the rounds before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepared = prepare(c.script);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), failure);
        EXPECT_EQ(client_->calls(), c.calls);
        EXPECT_FALSE(attempts_.has_attempt(member_.id));
        EXPECT_EQ(sessions_.size(), 0u);
    }
}

TEST_F(PrepareAgentSession, AFailedStopAfterAFailureGivesTheStopsError)
{
    AgentScript script;
    script.start_error = AgentClientError(AgentClientErrorCode::AuthRequired, "sign in");
    script.stop_error = AgentClientError(AgentClientErrorCode::StreamFailure, "cannot stop");
    auto prepared = prepare(script);
    ASSERT_FALSE(prepared);
    // The start failed with "sign in", but the stop that followed failed as well, and its error
    // replaces the first one in the answer.
    EXPECT_EQ(prepared.error().message(), "cannot stop");
}

TEST_F(PrepareAgentSession, AnAbandonedMeetingEndsAtTheFirstCheckAndRegistersNothing)
{
    // No attempt has begun yet, so this only marks the meeting; prepare() then begins one under a
    // meeting that is already cancelled.
    EXPECT_TRUE(attempts_.cancel_meeting("m1").empty());
    auto prepared = prepare({});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "Meeting formation was abandoned");
    EXPECT_EQ(prepared.error().code(), AgentClientErrorCode::Cancelled);
    // "start" is still called because the first check comes after it. The check then ends the
    // preparation with a stop, before any model is selected.
    EXPECT_EQ(client_->calls(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(sessions_.size(), 0u);
}

TEST_F(PrepareAgentSession, AbandoningWhileTheSessionStartsStopsTheClientAndWaitsForThePreparation)
{
    AgentScript script;
    script.start_blocks_until_stop = true;
    std::optional<core::Result<domain::MeetingMember, AgentClientError>> prepared;
    make_client(script);
    std::jthread preparing([&] { prepared = run(); });
    // Without this wait the cancel could come before start() is entered, and the test would not
    // cover a start that is already blocked.
    ASSERT_TRUE(client_->wait_started(5s));
    EXPECT_TRUE(attempts_.cancel_meeting("m1").empty());
    // cancel_meeting returned only after the preparation finished its attempt.
    EXPECT_FALSE(attempts_.has_attempt(member_.id));
    // `prepared` is written by the other thread; the join orders that write before the reads
    // below.
    preparing.join();
    ASSERT_TRUE(prepared.has_value());
    ASSERT_FALSE(*prepared);
    // The error is that of the interrupted start, not "Meeting formation was abandoned": a step
    // that fails ends the preparation before the check after it is reached.
    EXPECT_EQ(prepared->error().message(), "stopped while starting");
}

TEST_F(PrepareAgentSession, AbandoningDuringALaterStepIsSeenAtTheNextCheckAndRegistersNothing)
{
    struct Case {
        const char* name;
        bool during_drain;
        std::vector<std::string> calls;
    };
    // "stop" appears twice: the first comes from cancel_meeting and releases the waiting step, the
    // second from the preparation when its next check finds the meeting abandoned.
    const Case cases[] = {
        {"during the model selection", false, {"start", "set_model_selection", "stop", "stop"}},
        {"during the setup drain", true, {"start", "set_model_selection", "send", "stop", "stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A registry per case: an abandoned meeting stays abandoned.
        FormationAttemptRegistry attempts;
        ActiveAgentSessionRegistry sessions;
        logging::CapturingMainLog log;
        std::shared_ptr<ScriptedAgentClient> client;
        // Made anew for each case, because a promise can be set only once and a second set_value()
        // throws.
        std::promise<void> entered;
        // The step waits until the abandonment has stopped the client, then completes as if the
        // agent had answered: only the check after it can still end the preparation.
        const auto wait_for_stop = [&] {
            // Signals before it waits. In the other order both threads would be stuck: the main
            // thread cancels only after this signal, and the step goes on only after the cancel
            // has stopped the client.
            entered.set_value();
            EXPECT_TRUE(client->wait_stopped(test_support::kMustHappen));
        };
        AgentScript script;
        if (c.during_drain)
            script.replies = {ScriptedReply{.steps = {chunk_step("Ready."), action_step(wait_for_stop)}}};
        else
            script.on_model_selection = wait_for_stop;
        // The script's step refers to the variable `client`, not to a copy, so it sees the pointer
        // assigned here although the script was built first.
        client = std::make_shared<ScriptedAgentClient>(member_.agent_member.agent_type, script);
        attempts.begin("m1", member_.id, client);
        std::optional<core::Result<domain::MeetingMember, AgentClientError>> prepared;
        std::jthread preparing([&] {
            prepared = prepare_agent_session(
                AgentSessionPreparation{client, {}, "You are Ada.", meeting_, member_, attempts, sessions, log});
        });
        ASSERT_EQ(entered.get_future().wait_for(test_support::kMustHappen), std::future_status::ready);
        EXPECT_TRUE(attempts.cancel_meeting("m1").empty());
        preparing.join();
        ASSERT_TRUE(prepared.has_value());
        ASSERT_FALSE(*prepared);
        EXPECT_EQ(prepared->error().message(), "Meeting formation was abandoned");
        EXPECT_EQ(client->calls(), c.calls);
        // In the drain case all the client's steps had completed, so an empty registry and no
        // join-ready line show that a check still stands between the last step and the
        // registration.
        EXPECT_EQ(sessions.size(), 0u);
        EXPECT_FALSE(log.contains("formation:member:join-ready"));
    }
}

TEST_F(PrepareAgentSession, AStopRequestStopsTheRunningCall)
{
    AgentScript script;
    script.start_blocks_until_stop = true;
    std::stop_source stop;
    make_client(script);
    // run() blocks the test's own thread inside start(), so the stop request has to come from
    // another one and reaches the preparation through the token.
    std::jthread requester([&] {
        EXPECT_TRUE(client_->wait_started(5s));  // the call to stop is running
        stop.request_stop();
    });
    auto prepared = run({}, stop.get_token());
    ASSERT_FALSE(prepared);
    // Only a lower bound, since both the stop request and the cleanup after the failed start may
    // stop the client.
    EXPECT_GE(client_->stops(), 1u);
}

TEST(PrepareAgentSessionContext, AMemberWithoutProductLogsNoProductName)
{
    auto without = member(false);
    const auto context = setup_context("m1", without, {});
    EXPECT_FALSE(context.agent_product_name);
    // A missing product leaves the provider in place, so the log context loses just the one field.
    EXPECT_EQ(context.agent_provider, "anthropic");
    EXPECT_EQ(setup_context("m1", member(), {}).agent_product_name, "claude-code");
}

TEST(PrepareAgentSessionClock, NowHasMillisecondsAndZ)
{
    const auto text = now();
    ASSERT_EQ(text.size(), 24u);
    // The date and time to the second fill indexes 0 to 18. With the dot at 19 and the Z at 23,
    // three places remain for the milliseconds.
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(text.back(), 'Z');
    // Tells milliseconds from seconds: a present-day count of seconds since 1970 is about a
    // thousand times smaller and would fail.
    EXPECT_GT(system_clock_ms(), 1'600'000'000'000u);
}

}  // namespace
}  // namespace talvaro::agents
