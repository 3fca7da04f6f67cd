/*
 * Runs the request client against a scripted agent process and checks three sides of an exchange:
 * the result the caller gets, the lines the agent read and the entries in the log. The script is
 * JSON, either rules that answer by method name or steps that run in order. request() blocks until
 * an answer or a failure, while start_request() returns a pending request whose result() is
 * collected later.
 */
#include "agent_client/acp/json_rpc/detail/acp_request_client.hpp"
#include "connection_support.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;
using testing::Connection;

// nlohmann::json keeps object keys sorted, so the order written here is not the order sent:
// writeTextFile stands first in this constant, readTextFile first in the line the agent receives.
const nlohmann::json kInitializeParams = {
    {"protocolVersion", 1},
    {"clientCapabilities", {{"fs", {{"writeTextFile", false}, {"readTextFile", false}}}, {"terminal", false}}},
};

TEST(RequestClient, ARequestWaitsThirtySecondsUnlessToldOtherwise)
{
    EXPECT_EQ(ConnectionSettings{}.request_timeout, std::chrono::milliseconds(30000));
}

TEST(RequestClient, FirstRequestReachesTheAgentByteForByte)
{
    Connection connection(
        nlohmann::json{{"rules", {{{"method", "initialize"}, {"result", {{"protocolVersion", 1}}}}}}});
    connection.start();
    auto result = connection.client().request("initialize", kInitializeParams);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, nlohmann::json({{"protocolVersion", 1}}));
    // The literal pins sorted keys, no spaces, id 1 for the first request and one closing newline.
    EXPECT_EQ(
        connection.received(),
        R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"protocolVersion":1}})"
        "\n");
    const auto start = connection.log().find("acp:request:write:start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->meta,
              nlohmann::json({{"method", "initialize"},
                              {"name", "fake-agent/acp"},
                              {"processId", connection.components().runtime->transport().process()->pid()},
                              {"requestId", 1},
                              {"sessionId", nullptr},
                              {"subsystem", "acp"}}));
    EXPECT_TRUE(connection.log().contains("acp:request:write:ok"));
}

TEST(RequestClient, ConcurrentRequestsTakeConsecutiveIds)
{
    Connection connection(nlohmann::json{{"rules", {{{"method", "echo"}, {"result", {{"ok", true}}}}}}});
    connection.start();
    std::vector<std::jthread> callers;
    std::atomic<int> succeeded = 0;
    // i is captured by value because the loop changes it while the threads run; the counter is
    // shared by reference, hence the atomic.
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&, i] {
            if (connection.client().request("echo", {{"n", i}}))
                ++succeeded;
        });
    // Destroying a std::jthread joins it, so the six calls have returned before the counter is
    // read.
    callers.clear();
    EXPECT_EQ(succeeded, 6);
    const auto lines = connection.received_lines(6);
    std::set<std::uint64_t> ids;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        ids.insert(nlohmann::json::parse(line)["id"].get<std::uint64_t>());
    // A repeated id would collapse in the set and leave fewer than six. Which thread got which id
    // is left open.
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(RequestClient, AnswersAreMatchedOutOfOrder)
{
    // The agent reads three requests before it answers one, then answers the third, the first and
    // the second. The test needs start_request() for this: a blocking request("first") would wait
    // for an answer that comes only after "third" is sent.
    const nlohmann::json steps = nlohmann::json::array({
        {{"expect", "first"}, {"save_as", "a"}},
        {{"expect", "second"}, {"save_as", "b"}},
        {{"expect", "third"}, {"save_as", "c"}},
        {{"respond_to", "c"}, {"result", {{"n", 3}}}},
        {{"respond_to", "a"}, {"result", {{"n", 1}}}},
        {{"respond_to", "b"}, {"error", {{"code", -32603}, {"message", "second failed"}}}},
    });
    Connection connection(nlohmann::json{{"steps", steps}});
    connection.start();
    auto first = connection.client().start_request("first", nlohmann::json::object()).value();
    auto second = connection.client().start_request("second", nlohmann::json::object()).value();
    auto third = connection.client().start_request("third", nlohmann::json::object()).value();
    EXPECT_EQ(AcpRequestClient::to_result(third.result()).value(), nlohmann::json({{"n", 3}}));
    EXPECT_EQ(AcpRequestClient::to_result(first.result()).value(), nlohmann::json({{"n", 1}}));
    auto failed = AcpRequestClient::to_result(second.result());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "second failed");
    EXPECT_EQ(failed.error().code(), AgentClientErrorCode::StreamFailure);
}

TEST(RequestClient, TimeOutFailsTheRequestAndIgnoresTheLateAnswer)
{
    // The agent answers the slow request only once the fast one has come, so after its time-out,
    // and the fast one right after.
    Connection connection(nlohmann::json{{"steps",
                                          {{{"expect", "slow"}, {"save_as", "slow"}},
                                           {{"expect", "fast"}, {"save_as", "fast"}},
                                           {{"respond_to", "slow"}, {"result", {{"late", true}}}},
                                           {{"respond_to", "fast"}, {"result", {{"fast", true}}}}}}},
                          {.request_timeout = 100ms});
    connection.start();
    auto slow = connection.client().request("slow", nlohmann::json::object());
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message(), "ACP request timed out: slow");
    EXPECT_EQ(slow.error().code(), AgentClientErrorCode::StreamFailure);
    // The time-out itself must take the entry out, so that the late answer finds nothing to
    // resolve.
    EXPECT_EQ(connection.client().pending()->size(), 0u);

    // The late answer to request 1 arrives while request 2 waits and must not resolve it.
    auto pending = connection.client().start_request("fast", nlohmann::json::object()).value();
    // The timed-out request's id is not used again; with id 1 here, the late answer would match
    // the wrong caller.
    EXPECT_EQ(pending.id(), 2u);
    // The log entry proves that the late answer was read and not merely lost, so the result below
    // shows that it was set aside.
    ASSERT_TRUE(connection.log().wait_for_if(
        [](const logging::CapturedLogEntry& e) {
            return e.message == "acp:response:received" && e.meta["requestId"] == 1;
        },
        test_support::kMustHappen));
    EXPECT_EQ(AcpRequestClient::to_result(pending.result()).value(), nlohmann::json({{"fast", true}}));
}

TEST(RequestClient, AgentErrorsAreNormalised)
{
    Connection connection(nlohmann::json{
        {"rules",
         {{{"method", "session/new"}, {"error", {{"code", -32000}, {"message", "Authentication required"}}}},
          {{"method", "session/prompt"},
           {"error", {{"code", -32603}, {"message", "Internal"}, {"data", "request cancelled"}}}}}}});
    connection.start();
    auto auth = connection.client().request("session/new", nlohmann::json::object());
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().code(), AgentClientErrorCode::AuthRequired);
    // Code -32603 became StreamFailure in the out-of-order test and becomes Cancelled here, so the
    // number alone does not decide. The data text is joined to the message with a colon.
    auto cancelled = connection.client().request("session/prompt", {{"sessionId", "s"}});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_EQ(cancelled.error().message(), "Internal: request cancelled");
}

TEST(RequestClient, NotificationIsWrittenWithoutId)
{
    Connection connection(nlohmann::json::object());
    connection.start();
    ASSERT_TRUE(connection.client().notify("session/cancel", {{"sessionId", "s1"}}).has_value());
    // In JSON-RPC a message without an id gets no answer, so the member must be absent altogether.
    EXPECT_EQ(connection.received_lines(1),
              R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})"
              "\n");
    const auto ok = connection.log().find("acp:notification:write:ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->meta["sessionId"], "s1");
}

TEST(RequestClient, WriteFailureLeavesNoEntry)
{
    Connection connection(nlohmann::json::object());  // never started
    auto failed = connection.client().request("initialize", nlohmann::json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "ACP process not running");
    EXPECT_EQ(failed.error().code(), AgentClientErrorCode::StreamFailure);
    EXPECT_TRUE(connection.log().contains("acp:request:write:fail"));
    // No answer will come to clear a request that was not written, so the failing path has to
    // remove its entry.
    EXPECT_EQ(connection.client().pending()->size(), 0u);
}

}  // namespace
}  // namespace talvaro::agent_client
