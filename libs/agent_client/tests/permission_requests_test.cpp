/*
 * Exercises the path of a permission request from JSON message to written answer. The reading
 * cases turn a message into a request or refuse it; the fixture cases add requests to a table,
 * which hands each one to the handler with a responder or cancels it at once. Answers return
 * through the responder or the table and end in a sender that records them as text. The rule
 * behind most cases is that a request gets one result, however many answers arrive.
 */
#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/acp/detail/acp_permission_message.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::agent_client::permission_requests_test {
namespace {

nlohmann::json message(const char* text)
{
    return nlohmann::json::parse(text);
}

// The adjacent raw literals join into one JSON text, so the split points carry no whitespace or
// separators.
constexpr const char* kRequest =
    R"({"jsonrpc":"2.0","id":7,"method":"session/request_permission","params":{"sessionId":"s1",)"
    R"("toolCall":{"toolCallId":"call-1","title":"Read a.txt","kind":"read","rawInput":{"path":"a.txt"}},)"
    R"("options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},{"optionId":"reject","name":"Reject","kind":"reject_once"}]}})";

TEST(PermissionRequestReading, ReadsEveryField)
{
    const auto request = permission_request_from(message(kRequest));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->session_id, "s1");
    EXPECT_EQ(request->request_id, AcpRequestId::number(7));
    EXPECT_EQ(request->tool_call.tool_call_id, "call-1");
    EXPECT_EQ(request->tool_call.title, "Read a.txt");
    // The kind is compared as a JSON value, not as a string, while the title above compares as
    // plain text.
    EXPECT_EQ(request->tool_call.kind, nlohmann::json("read"));
    EXPECT_EQ(request->tool_call.raw_input, nlohmann::json({{"path", "a.txt"}}));
    EXPECT_FALSE(request->tool_call.locations.has_value());
    ASSERT_EQ(request->options.size(), 2u);
    EXPECT_EQ(request->options[1], (PermissionOption{"reject", "Reject", "reject_once"}));
}

// Each message breaks one rule, so a failure points at a single check. The id 18446744073709551615
// parses as an unsigned number but exceeds the signed 64-bit range, and 1.5 is no integer. In the
// last message both options lack a kind, which leaves no usable option and refuses the whole
// request.
TEST(PermissionRequestReading, RefusesWhatBreaksARule)
{
    const char* refused[] = {
        R"({"id":1,"method":"session/other","params":{}})",
        R"({"id":null,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})",
        R"({"id":1.5,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})",
        R"({"id":18446744073709551615,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})",
        R"({"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})",
        R"({"id":1,"method":"session/request_permission","params":[]})",
        R"({"id":1,"method":"session/request_permission","params":{"sessionId":5,"toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})",
        R"({"id":1,"method":"session/request_permission","params":{"sessionId":"s","toolCall":"t","options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})",
        R"({"id":1,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"title":"x"},"options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})",
        R"({"id":1,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"}}})",
        R"({"id":1,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":{}}})",
        R"({"id":1,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"A"},{"optionId":"b","name":"B"}]}})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(permission_request_from(message(text)).has_value());
    }
}

// Bad parts that are not essential are dropped instead of refusing the request. Of the three
// options, the number 1 is no object and the second has a numeric kind, so one remains. Its
// unfamiliar kind "custom" is kept as it came, and the numeric title becomes an absent title.
TEST(PermissionRequestReading, SkipsUnusableOptionsAndNonTextTitles)
{
    const auto request = permission_request_from(message(
        R"({"id":"abc","method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t","title":5},)"
        R"("options":[1,{"optionId":"a","name":"A","kind":3},{"optionId":"b","name":"B","kind":"custom"}]}})"));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->request_id, AcpRequestId::text("abc"));
    EXPECT_FALSE(request->tool_call.title.has_value());
    ASSERT_EQ(request->options.size(), 1u);
    EXPECT_EQ(request->options[0].kind, "custom");

    const auto negative = permission_request_from(message(
        R"({"id":-4,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"A","kind":"allow_once"}]}})"));
    ASSERT_TRUE(negative.has_value());
    // Dumping the wire form shows that the id is still a signed number: -4 without quotes.
    EXPECT_EQ(negative->request_id.wire().dump(), "-4");
}

// A connection's table with a recording result sender.
class PermissionRequestsTest : public ::testing::Test {
protected:
    // Builds the table and has to run before a case touches table_. Session "s1" is registered
    // here; other sessions must be added by the case itself. Passing nullopt leaves the shared
    // pointer null, which is how the table learns that there is no handler.
    void make(std::optional<PermissionHandler> handler)
    {
        sessions_->add("s1");
        std::shared_ptr<const PermissionHandler> shared;
        if (handler)
            shared = std::make_shared<const PermissionHandler>(std::move(*handler));
        table_.emplace(
            [this](const AcpRequestId& id, nlohmann::json result) {
                std::lock_guard lock(mutex_);
                // A plain nlohmann::json object sorts its keys, so the recorded text has a fixed
                // order, such as "id" before "result" and "optionId" before "outcome", and can be
                // compared literally.
                written_.push_back(nlohmann::json{{"id", id}, {"result", std::move(result)}}.dump());
            },
            shared, sessions_, log_);
    }

    // Returns a copy made under the lock, so a caller can compare it while other threads may still
    // be writing.
    std::vector<std::string> written()
    {
        std::lock_guard lock(mutex_);
        return written_;
    }

    // The session and id are the parts that vary; every request offers the single option "a",
    // which the cases then select.
    static AgentPermissionRequest request(std::string session, AcpRequestId id)
    {
        return AgentPermissionRequest{
            std::move(session), std::move(id), {.tool_call_id = "t"}, {{"a", "A", "allow_once"}}};
    }

    std::shared_ptr<AcpOpenedSessions> sessions_ = std::make_shared<AcpOpenedSessions>();
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::optional<AcpPermissionRequests> table_;
    // Holds what the handler received, in the order of the add calls. The mutex does not cover it,
    // so it may grow only while no other thread reads it.
    std::vector<std::pair<AgentPermissionRequest, PermissionResponder>> handed_;
    std::mutex mutex_;
    std::vector<std::string> written_;
};

TEST_F(PermissionRequestsTest, WithoutHandlerEveryRequestIsCancelledAtOnce)
{
    make(std::nullopt);
    table_->add(request("s1", AcpRequestId::number(7)));
    EXPECT_EQ(written(), (std::vector<std::string>{R"({"id":7,"result":{"outcome":{"outcome":"cancelled"}}})"}));
    EXPECT_EQ(table_->pending_count("s1"), 0u);
    const auto entries = log_->entries();
    ASSERT_EQ(entries.size(), 2u);
    // Waiting is logged before the cancellation even though no handler exists, so the log shows a
    // complete life cycle. The numeric id stays a number in the metadata.
    EXPECT_EQ(entries[0].message, "acp:permission:waiting");
    EXPECT_EQ(entries[1].message, "acp:permission:cancelled");
    EXPECT_EQ(entries[0].level, logging::LogLevel::Debug);
    EXPECT_EQ(entries[0].meta, (nlohmann::json{{"requestId", 7}, {"sessionId", "s1"}, {"subsystem", "acp"}}));
}

// The first answer wins. Selecting takes the request out of the table, so the later cancel and the
// second select find nothing pending and write nothing.
TEST_F(PermissionRequestsTest, ResponderAnswersOnceWithTheSelectedOutcome)
{
    make([this](AgentPermissionRequest r, PermissionResponder p) { handed_.emplace_back(std::move(r), std::move(p)); });
    table_->add(request("s1", AcpRequestId::text("abc")));
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(table_->pending_count("s1"), 1u);
    EXPECT_TRUE(written().empty());

    handed_[0].second.select("a");
    handed_[0].second.cancel();
    handed_[0].second.select("a");
    EXPECT_EQ(written(),
              (std::vector<std::string>{R"({"id":"abc","result":{"outcome":{"optionId":"a","outcome":"selected"}}})"}));
    EXPECT_EQ(table_->pending_count("s1"), 0u);
    EXPECT_TRUE(log_->contains("acp:permission:selected"));
}

// The number 7 and the text "7" must not collide in the table; if they did, the second add would
// cancel the first request. Answering in reverse order shows that results are written in the order
// of the answers, each with its own id form.
TEST_F(PermissionRequestsTest, NumberAndTextIdsAreSeparateRequests)
{
    make([this](AgentPermissionRequest r, PermissionResponder p) { handed_.emplace_back(std::move(r), std::move(p)); });
    table_->add(request("s1", AcpRequestId::number(7)));
    table_->add(request("s1", AcpRequestId::text("7")));
    EXPECT_EQ(table_->pending_count("s1"), 2u);
    EXPECT_TRUE(written().empty());
    handed_[1].second.cancel();
    handed_[0].second.select("a");
    EXPECT_EQ(written(),
              (std::vector<std::string>{R"({"id":"7","result":{"outcome":{"outcome":"cancelled"}}})",
                                        R"({"id":7,"result":{"outcome":{"optionId":"a","outcome":"selected"}}})"}));
}

// Adding id 3 a second time cancels the first request, which writes one result and leaves one
// pending. The first responder must be bound to its own request and not just to session and id, or
// its late select would answer the newer one.
TEST_F(PermissionRequestsTest, ReusedIdCancelsTheOlderRequestAndItsResponderGoesStale)
{
    make([this](AgentPermissionRequest r, PermissionResponder p) { handed_.emplace_back(std::move(r), std::move(p)); });
    table_->add(request("s1", AcpRequestId::number(3)));
    table_->add(request("s1", AcpRequestId::number(3)));
    EXPECT_EQ(written(), (std::vector<std::string>{R"({"id":3,"result":{"outcome":{"outcome":"cancelled"}}})"}));
    handed_[0].second.select("a");  // stale: must not answer the newer request
    EXPECT_EQ(written().size(), 1u);
    EXPECT_EQ(table_->pending_count("s1"), 1u);
    handed_[1].second.select("a");
    EXPECT_EQ(written().back(), R"({"id":3,"result":{"outcome":{"optionId":"a","outcome":"selected"}}})");
}

// The request is still answered, with a cancellation, so the other side is not left waiting for a
// result.
TEST_F(PermissionRequestsTest, RequestForASessionThisConnectionDidNotOpenNeverReachesTheHandler)
{
    make([this](AgentPermissionRequest r, PermissionResponder p) { handed_.emplace_back(std::move(r), std::move(p)); });
    table_->add(request("someone-else", AcpRequestId::number(1)));
    EXPECT_TRUE(handed_.empty());
    EXPECT_EQ(written(), (std::vector<std::string>{R"({"id":1,"result":{"outcome":{"outcome":"cancelled"}}})"}));
    EXPECT_EQ(table_->pending_count("someone-else"), 0u);
}

TEST_F(PermissionRequestsTest, CancelSessionAnswersOnlyThatSession)
{
    // The session must be known before the add calls; otherwise request 3 would be cancelled on
    // arrival and the check for no output would fail.
    sessions_->add("s2");
    make([this](AgentPermissionRequest r, PermissionResponder p) { handed_.emplace_back(std::move(r), std::move(p)); });
    table_->add(request("s1", AcpRequestId::number(1)));
    table_->add(request("s1", AcpRequestId::number(2)));
    table_->add(request("s2", AcpRequestId::number(3)));
    table_->cancel_session("none");
    EXPECT_TRUE(written().empty());
    table_->cancel_session("s1");
    EXPECT_EQ(written().size(), 2u);
    EXPECT_EQ(table_->pending_count("s1"), 0u);
    EXPECT_EQ(table_->pending_count("s2"), 1u);
    // The responder outlives its request: selecting after the session was cancelled leaves the
    // count at two.
    handed_[0].second.select("a");
    EXPECT_EQ(written().size(), 2u);
}

// Drives the table without a responder. A request equal to the added one is enough to address the
// entry, and remove reports false once the cancel has taken it out.
TEST_F(PermissionRequestsTest, DirectSelectAfterCancelWritesNothing)
{
    make([this](AgentPermissionRequest r, PermissionResponder p) { handed_.emplace_back(std::move(r), std::move(p)); });
    const auto r = request("s1", AcpRequestId::number(1));
    table_->add(r);
    table_->cancel(r);
    table_->select(r, "a");
    EXPECT_FALSE(table_->remove(r));
    EXPECT_EQ(written().size(), 1u);
}

// Four threads try to answer the same 200 requests, two selecting and two cancelling, and each
// then cancels the session. That makes 800 responder calls for 200 expected results. The ids
// differ, so no request is cancelled by reuse.
TEST_F(PermissionRequestsTest, RacingAnswersWriteExactlyOneResult)
{
    make([this](AgentPermissionRequest r, PermissionResponder p) { handed_.emplace_back(std::move(r), std::move(p)); });
    constexpr int kRequests = 200;
    for (int i = 0; i < kRequests; ++i)
        table_->add(request("s1", AcpRequestId::number(i)));
    std::vector<std::jthread> threads;
    // The thread number is captured by value because the loop variable changes while the threads
    // run. The list of responders is complete by now, so iterating it from several threads is
    // fine.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (auto& [r, responder] : handed_) {
                if (t % 2)
                    responder.select("a");
                else
                    responder.cancel();
            }
            table_->cancel_session("s1");
        });
    // Destroying the jthreads joins them, so the count below is taken after the last possible
    // write.
    threads.clear();
    EXPECT_EQ(written().size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
}  // namespace talvaro::agent_client::permission_requests_test
