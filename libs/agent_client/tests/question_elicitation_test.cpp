/*
 * Tests how AcpElicitationRequests turns an agent's "elicitation/create" request into a question
 * for the handler and writes the reply. Each test feeds parsed JSON to receive() and looks at two
 * lists: the questions handed over and the replies written. The return value says whether the
 * message was taken, which is separate from whether it was usable: a malformed question is still
 * taken, and is answered with cancel if its id can be used. Replies are compared as dumped text.
 */
#include "agent_client/acp/acp_elicitation_requests.hpp"
#include "core/trace.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_client::question_elicitation_test {
namespace {

class ElicitationTest : public ::testing::Test {
protected:
    // Registers session "s1", the one session these tests treat as open. Without a handler the
    // pointer stays null, which stands for a Host that takes no questions. The callbacks capture
    // the fixture, so the returned object must not outlive it.
    AcpElicitationRequests make(bool with_handler)
    {
        sessions_->add("s1");
        std::shared_ptr<const QuestionHandler> handler;
        if (with_handler)
            handler = std::make_shared<const QuestionHandler>([this](AgentQuestionRequest q, AgentQuestionResponder r) {
                handed_.emplace_back(std::move(q), std::move(r));
            });
        return AcpElicitationRequests(
            [this](const AcpRequestId& id, nlohmann::json result) {
                std::lock_guard lock(mutex_);
                // nlohmann::json sorts its keys, so the text has a fixed order that tests can
                // compare: "id" before "result", "action" before "content".
                written_.push_back(nlohmann::json{{"id", id}, {"result", std::move(result)}}.dump());
            },
            handler, sessions_);
    }

    std::shared_ptr<AcpOpenedSessions> sessions_ = std::make_shared<AcpOpenedSessions>();
    std::vector<std::pair<AgentQuestionRequest, AgentQuestionResponder>> handed_;
    std::mutex mutex_;
    std::vector<std::string> written_;
};

// A question that passes each check: form mode, the open session, a text message and a schema. Its
// numeric id 7 comes back in the replies.
constexpr const char* kQuestion =
    R"({"jsonrpc":"2.0","id":7,"method":"elicitation/create","params":{"mode":"form","sessionId":"s1",)"
    R"("message":"Which branch?","requestedSchema":{"type":"object","properties":{"b":{"type":"string"}}}}})";

TEST_F(ElicitationTest, UsableQuestionReachesTheHandlerAndIsAnsweredOnce)
{
    auto table = make(true);
    EXPECT_TRUE(table.receive(nlohmann::json::parse(kQuestion)));
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].first.session_id, "s1");
    EXPECT_EQ(handed_[0].first.message, "Which branch?");
    EXPECT_EQ(handed_[0].first.request_id, AcpRequestId::number(7));
    EXPECT_EQ(handed_[0].first.requested_schema["type"], "object");
    // Handing the question over writes nothing; the reply waits until the responder is used.
    EXPECT_TRUE(written_.empty());

    handed_[0].second.answer(AgentQuestionAction::Accept, {{"b", "main"}});
    // The answer has already used up the responder, so this cancel must not write a second reply
    // for id 7.
    handed_[0].second.cancel();
    EXPECT_EQ(written_, (std::vector<std::string>{R"({"id":7,"result":{"action":"accept","content":{"b":"main"}}})"}));
}

TEST_F(ElicitationTest, DeclineSendsNoContent)
{
    auto table = make(true);
    table.receive(nlohmann::json::parse(kQuestion));
    // Content is given on purpose, to show that a decline drops it: the reply has no "content" key
    // at all.
    handed_[0].second.answer(AgentQuestionAction::Decline, {{"b", "main"}});
    EXPECT_EQ(written_, (std::vector<std::string>{R"({"id":7,"result":{"action":"decline"}})"}));
}

TEST_F(ElicitationTest, UnusableQuestionsAreCancelledAtOnce)
{
    // Each entry spoils one thing, in this order: the mode, a missing schema, a missing session
    // id, a message that is not text, missing params, and a session that was not opened here.
    const char* cases[] = {
        R"({"id":1,"method":"elicitation/create","params":{"mode":"url","sessionId":"s1","message":"m","requestedSchema":{}}})",
        R"({"id":1,"method":"elicitation/create","params":{"mode":"form","sessionId":"s1","message":"m"}})",
        R"({"id":1,"method":"elicitation/create","params":{"mode":"form","message":"m","requestedSchema":{}}})",
        R"({"id":1,"method":"elicitation/create","params":{"mode":"form","sessionId":"s1","message":3,"requestedSchema":{}}})",
        R"({"id":1,"method":"elicitation/create"})",
        R"({"id":1,"method":"elicitation/create","params":{"mode":"form","sessionId":"other-connection","message":"m","requestedSchema":{}}})",
    };
    auto table = make(true);
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // One table serves all the cases, so the earlier reply is cleared to leave exactly one per
        // case.
        written_.clear();
        EXPECT_TRUE(table.receive(nlohmann::json::parse(text)));
        EXPECT_EQ(written_, (std::vector<std::string>{R"({"id":1,"result":{"action":"cancel"}})"}));
    }
    EXPECT_TRUE(handed_.empty());
}

TEST_F(ElicitationTest, NullSchemaIsUsable)
{
    auto table = make(true);
    table.receive(nlohmann::json::parse(
        R"({"id":"q","method":"elicitation/create","params":{"mode":"form","sessionId":"s1","message":"m","requestedSchema":null}})"));
    ASSERT_EQ(handed_.size(), 1u);
    // A schema key holding null is accepted, whereas the case above without the key is cancelled.
    // The reader has to tell "absent" from "null".
    EXPECT_TRUE(handed_[0].first.requested_schema.is_null());
    EXPECT_EQ(handed_[0].first.request_id, AcpRequestId::text("q"));
}

TEST_F(ElicitationTest, WithoutHandlerTheAgentIsAnsweredCancel)
{
    auto table = make(false);
    EXPECT_TRUE(table.receive(nlohmann::json::parse(kQuestion)));
    // Same reply as for an unusable question, so the agent is not left waiting when nobody can be
    // asked.
    EXPECT_EQ(written_, (std::vector<std::string>{R"({"id":7,"result":{"action":"cancel"}})"}));
}

TEST_F(ElicitationTest, UnusableIdIsLeftUnansweredWithAWarningTrace)
{
    // Created before the messages are received, so that their traces are caught.
    core::TraceRecorder recorder;
    auto table = make(true);
    // 18446744073709551615 is 2^64 - 1, a whole number too large for a signed 64-bit integer. It
    // is refused like null, a fraction and an object.
    for (const char* id : {"null", "1.5", "18446744073709551615", "{}"}) {
        SCOPED_TRACE(id);
        auto message = nlohmann::json::parse(kQuestion);
        message["id"] = nlohmann::json::parse(id);
        EXPECT_TRUE(table.receive(message));
    }
    auto without = nlohmann::json::parse(kQuestion);
    without.erase("id");
    EXPECT_TRUE(table.receive(without));
    EXPECT_TRUE(written_.empty());
    EXPECT_TRUE(handed_.empty());
    // Four ids from the loop plus the message without an id make five. No reply can be written for
    // them, as a reply needs the id, so the trace is the sign that they came in.
    EXPECT_EQ(recorder.count("elicitation request has no usable id"), 5u);
    EXPECT_EQ(recorder.first("elicitation request has no usable id")->level, core::TraceLevel::Warn);
}

TEST_F(ElicitationTest, OtherMessagesAreNotTaken)
{
    auto table = make(true);
    // False leaves the message to the caller. The second one is a response with no method at all,
    // which has to be turned down without an error.
    EXPECT_FALSE(table.receive(nlohmann::json::parse(R"({"id":1,"method":"session/request_permission","params":{}})")));
    EXPECT_FALSE(table.receive(nlohmann::json::parse(R"({"id":1,"result":{}})")));
    EXPECT_TRUE(written_.empty());
}

}  // namespace
}  // namespace talvaro::agent_client::question_elicitation_test
