/*
 * Tests how AgentQuestionChannel holds agents' questions until someone answers, cancels or
 * replaces them. A test hands in a question together with a recording responder, acts on the
 * channel, and compares three things: what the agent was told, what the listeners heard, and what
 * is still pending. The fixture subscribes to both events before each of its tests; the listener
 * tests at the end use a bare channel, because there the lifetime of the handles is the subject.
 * Two plain tests cover the JSON form of a question and the reading of an action's text.
 */
#include "agent_client/permissions/agent_question_channel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace talvaro::agent_client::question_channel_test {
namespace {

// Records what each question's agent was told.
struct AgentAnswers {
    std::mutex mutex;
    std::vector<std::string> lines;

    // Both callbacks write to the same list, so its order is the order in which agents were told.
    // An answer becomes "q1 accept {...}" and a cancellation "q1 cancel". The callbacks capture
    // `this`, so the recorder must exist for as long as a responder may be called.
    AgentQuestionResponder responder(std::string name)
    {
        return AgentQuestionResponder(
            [this, name](AgentQuestionAction action, nlohmann::json content) {
                std::lock_guard lock(mutex);
                lines.push_back(name + " " + std::string(to_wire(action)) + " " + content.dump());
            },
            [this, name] {
                std::lock_guard lock(mutex);
                lines.push_back(name + " cancel");
            });
    }
};

// The meeting and member fields are not set here, which the wire test relies on to see them
// written as null.
PendingAgentQuestion question(std::string id, std::string session)
{
    return PendingAgentQuestion{.id = std::move(id),
                                .agent_session_id = std::move(session),
                                .message = "Which one?",
                                .requested_schema = nlohmann::json::parse(R"({"type":"object"})")};
}

class QuestionChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The returned handles have to be stored: a dropped handle takes its listener out at once.
        pending_sub_ = channel_.on_pending([this](PendingAgentQuestion q) { pending_.push_back(std::move(q)); });
        resolution_sub_ = channel_.on_resolution([this](AgentQuestionResolution r) { resolved_.push_back(r.id); });
    }

    AgentQuestionChannel channel_;
    AgentAnswers answers_;
    std::vector<PendingAgentQuestion> pending_;
    std::vector<std::string> resolved_;
    // Declared after the channel and the vectors, so the handles unsubscribe while the channel and
    // the lists their listeners fill still exist.
    UnsubscribeHandle pending_sub_;
    UnsubscribeHandle resolution_sub_;
};

TEST(PendingAgentQuestionWire, WritesEveryKeyWithNullForAbsentContext)
{
    auto q = question("s:7", "s");
    // ordered_json keeps insertion order, so comparing the dumped text checks the order of the
    // keys as well as their values.
    EXPECT_EQ(nlohmann::ordered_json(q).dump(),
              R"({"id":"s:7","agentSessionId":"s","message":"Which one?","requestedSchema":{"type":"object"},)"
              R"("meetingId":null,"meetingMemberId":null,"agentMemberName":null})");
    q.meeting_id = "m";
    q.meeting_member_id = "mm";
    q.agent_member_name = "Codex";
    q.requested_schema = nullptr;
    EXPECT_EQ(nlohmann::ordered_json(q).dump(),
              R"({"id":"s:7","agentSessionId":"s","message":"Which one?","requestedSchema":null,)"
              R"("meetingId":"m","meetingMemberId":"mm","agentMemberName":"Codex"})");
    EXPECT_EQ(nlohmann::ordered_json(AgentQuestionResolution{"s:7"}).dump(), R"({"id":"s:7"})");
}

TEST(AgentQuestionActionReading, AcceptsOnlyTheTwoTexts)
{
    EXPECT_EQ(agent_question_action_from("accept"), AgentQuestionAction::Accept);
    EXPECT_EQ(agent_question_action_from("decline"), AgentQuestionAction::Decline);
    // "cancel" is no answer that can be read from text; cancelling goes through the responder's
    // own callback. The match is also case-sensitive, as the next check shows.
    EXPECT_FALSE(agent_question_action_from("cancel").has_value());
    EXPECT_FALSE(agent_question_action_from("Accept").has_value());
}

TEST_F(QuestionChannelTest, AnswerReachesTheAgentOnceAndIsResolved)
{
    channel_.receive(question("s:1", "s"), answers_.responder("q1"));
    ASSERT_EQ(pending_.size(), 1u);
    EXPECT_EQ(channel_.pending().size(), 1u);

    EXPECT_TRUE(channel_.submit("s:1", AgentQuestionAction::Accept, {{"choice", "a"}}));
    // The first submit took the question out, so a second one finds nothing under that id. It
    // returns false, and neither the agent nor the listener hears of it.
    EXPECT_FALSE(channel_.submit("s:1", AgentQuestionAction::Decline, {}));
    EXPECT_EQ(answers_.lines, (std::vector<std::string>{R"(q1 accept {"choice":"a"})"}));
    EXPECT_EQ(resolved_, (std::vector<std::string>{"s:1"}));
    EXPECT_TRUE(channel_.pending().empty());
}

TEST_F(QuestionChannelTest, CancelSessionCancelsOnlyThatSession)
{
    channel_.receive(question("a:1", "a"), answers_.responder("a1"));
    channel_.receive(question("a:2", "a"), answers_.responder("a2"));
    channel_.receive(question("b:1", "b"), answers_.responder("b1"));
    channel_.cancel_session("a");
    // Sorted because the test does not fix the order in which questions of one session are
    // cancelled, only which ones.
    std::sort(answers_.lines.begin(), answers_.lines.end());
    EXPECT_EQ(answers_.lines, (std::vector<std::string>{"a1 cancel", "a2 cancel"}));
    std::sort(resolved_.begin(), resolved_.end());
    EXPECT_EQ(resolved_, (std::vector<std::string>{"a:1", "a:2"}));
    // An ASSERT, so that the index below is not reached with an empty list.
    ASSERT_EQ(channel_.pending().size(), 1u);
    EXPECT_EQ(channel_.pending()[0].id, "b:1");
}

TEST_F(QuestionChannelTest, ReplacedQuestionIsCancelledAtItsAgentWithoutResolution)
{
    channel_.receive(question("s:1", "s"), answers_.responder("old"));
    channel_.receive(question("s:1", "s"), answers_.responder("new"));
    EXPECT_EQ(answers_.lines, (std::vector<std::string>{"old cancel"}));
    // The id "s:1" is still open with the new question behind it, so no resolution is announced.
    // The pending listener does run twice, once for each arrival.
    EXPECT_TRUE(resolved_.empty());
    EXPECT_EQ(pending_.size(), 2u);
    EXPECT_TRUE(channel_.submit("s:1", AgentQuestionAction::Decline, {{"ignored", true}}));
    // The channel passes content on unchanged even for a decline. Leaving it out of the reply is
    // up to the responder, as the elicitation tests show.
    EXPECT_EQ(answers_.lines.back(), R"(new decline {"ignored":true})");
}

TEST_F(QuestionChannelTest, ListenersMayCallBackIntoTheChannel)
{
    // This subscription takes the place of the fixture's pending listener. The callback already
    // sees its question as pending and answers it from inside receive(), which would hang if the
    // channel held a non-recursive lock while calling listeners.
    auto sub = channel_.on_pending([this](PendingAgentQuestion q) {
        EXPECT_EQ(channel_.pending().size(), 1u);
        channel_.submit(q.id, AgentQuestionAction::Decline, nullptr);
    });
    channel_.receive(question("s:1", "s"), answers_.responder("q"));
    EXPECT_EQ(answers_.lines, (std::vector<std::string>{"q decline null"}));
    EXPECT_TRUE(channel_.pending().empty());
}

TEST(QuestionChannelListeners, SecondListenerReplacesFirstAndFirstHandleClearsTheSlot)
{
    AgentQuestionChannel channel;
    AgentAnswers answers;
    int first = 0;
    int second = 0;
    auto first_sub = channel.on_pending([&](PendingAgentQuestion) { ++first; });
    auto second_sub = channel.on_pending([&](PendingAgentQuestion) { ++second; });
    channel.receive(question("s:1", "s"), answers.responder("q1"));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // The first handle empties the slot even though the second listener sits in it by now. The
    // next question therefore reaches no listener, yet it is still stored, which makes two
    // pending.
    first_sub();
    channel.receive(question("s:2", "s"), answers.responder("q2"));
    EXPECT_EQ(second, 1);
    EXPECT_EQ(channel.pending().size(), 2u);
}

TEST(QuestionChannelListeners, HandleKeptSubscribedLeavesTheListener)
{
    AgentQuestionChannel channel;
    AgentAnswers answers;
    int resolved = 0;
    // The handle is a temporary and would unsubscribe at the end of this statement if
    // keep_subscribed() did not release it.
    channel.on_resolution([&](AgentQuestionResolution) { ++resolved; }).keep_subscribed();
    channel.receive(question("s:1", "s"), answers.responder("q"));
    channel.submit("s:1", AgentQuestionAction::Accept, nullptr);
    EXPECT_EQ(resolved, 1);
}

TEST(QuestionChannelListeners, DroppedHandleTakesTheListenerOut)
{
    AgentQuestionChannel channel;
    AgentAnswers answers;
    int resolved = 0;
    {
        // The inner block ends the handle's life before the question arrives, so the count stays
        // at 0 although the submit goes through.
        auto dropped = channel.on_resolution([&](AgentQuestionResolution) { ++resolved; });
    }
    channel.receive(question("s:1", "s"), answers.responder("q"));
    channel.submit("s:1", AgentQuestionAction::Accept, nullptr);
    EXPECT_EQ(resolved, 0);
}

}  // namespace
}  // namespace talvaro::agent_client::question_channel_test
