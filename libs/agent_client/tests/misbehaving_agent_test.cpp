// A connection to an agent that breaks the protocol or its streams: every waiting request still
// ends, and no agent can make the connection hold more than its bounds.

#include "agent_client/acp/json_rpc/detail/acp_runtime.hpp"
#include "connection_support.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::TempDir;

// Short enough that a request left hanging shows as a time-out, not as a stuck test.
constexpr auto kShortTimeout = 3s;

std::string raw_line(const nlohmann::json& message)
{
    return message.dump() + "\n";
}

struct UnreadableErrorCase {
    const char* name;
    nlohmann::json error;
    std::string shown;
};

TEST(MisbehavingAgent, AResponseWithAnUnreadableErrorFailsItsRequest)
{
    const std::string long_message(5000, 'm');
    const UnreadableErrorCase cases[] = {
        {"code is text", {{"code", "oops"}, {"message", "bad"}}, R"({"code":"oops","message":"bad"})"},
        {"code is a fraction", {{"code", 1.5}, {"message", "bad"}}, R"({"code":1.5,"message":"bad"})"},
        {"no message", {{"code", -32603}}, R"({"code":-32603})"},
        {"message is no text", {{"code", -32603}, {"message", 7}}, R"({"code":-32603,"message":7})"},
        {"error is text", "denied", R"("denied")"},
        {"error is a list", nlohmann::json::array({1, 2}), "[1,2]"},
        {"long text is shortened",
         {{"code", "x"}, {"message", long_message}},
         R"({"code":"x","message":")" + std::string(300 - 23, 'm') + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json steps = nlohmann::json::array({
            {{"expect", "initialize"}},
            {{"stdout", raw_line({{"error", c.error}, {"id", 1}, {"jsonrpc", "2.0"}})}},
            {{"expect", "after"}, {"respond", {{"ok", true}}}},
        });
        Connection connection(nlohmann::json{{"steps", steps}}, {.request_timeout = kShortTimeout});
        connection.start();
        auto result = connection.client().request("initialize", nlohmann::json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), std::string(kUnreadableErrorMessage) + c.shown);
        EXPECT_EQ(result.error().code(), AgentClientErrorCode::StreamFailure);
        // Only that request ended: the connection goes on.
        EXPECT_TRUE(connection.client().request("after", nlohmann::json::object()).has_value());
    }
}

// The outcome of a request without a time limit, or nullopt when it is still waiting after `limit`.
std::optional<std::string> failure_within(PendingRequest& pending, std::chrono::milliseconds limit)
{
    auto outcome = pending.result_until(std::chrono::steady_clock::now() + limit);
    if (!outcome)
        return std::nullopt;
    auto result = AcpRequestClient::to_result(std::move(*outcome));
    if (result)
        return "(succeeded)";
    return result.error().message();
}

struct StdoutEndCase {
    const char* name;
    nlohmann::json ending;
    std::string expected;
};

TEST(MisbehavingAgent, TheEndOfStandardOutputEndsEveryRequest)
{
    const StdoutEndCase cases[] = {
        {"the agent closes it and runs on", nlohmann::json::array({{{"close_stdout", true}}, {{"hang", true}}}),
         "fake-agent/acp closed its standard output"},
        // Its streams close an instant before its end is seen: the exit report, saying more, wins.
        {"the agent exits", nlohmann::json::array({{{"exit", 3}}}), "fake-agent/acp exited: going"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json steps = nlohmann::json::array({
            {{"expect", "session/prompt"}},
            {{"expect", "initialize"}},
            {{"stderr", "going\n"}},
        });
        for (const auto& step : c.ending)
            steps.push_back(step);
        Connection connection(nlohmann::json{{"steps", steps}, {"on_eof", "stay"}}, {.request_timeout = kShortTimeout});
        connection.start();
        auto prompt = connection.client().start_request("session/prompt", nlohmann::json::object()).value();
        auto initialize = connection.client().request("initialize", nlohmann::json::object());
        ASSERT_FALSE(initialize);
        EXPECT_EQ(initialize.error().message(), c.expected);
        EXPECT_EQ(initialize.error().code(), AgentClientErrorCode::StreamFailure);
        EXPECT_EQ(failure_within(prompt, test_support::kMustHappen), c.expected);
        // The connection has ended: a later request fails at once with the same reason.
        auto later = connection.client().request("later", nlohmann::json::object());
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().message(), c.expected);
    }
}

TEST(MisbehavingAgent, AnAgentThatExitsWhileItsChildHoldsThePipesIsSeenToExit)
{
    TempDir scratch;
    const auto pid_file = scratch.path() / "grandchild.pid";
    const nlohmann::json steps = nlohmann::json::array({
        {{"fork_grandchild", {{"pid_file", pid_file.string()}, {"sleep_ms", 60000}}}},
        {{"expect", "session/prompt"}},
        {{"expect", "initialize"}, {"respond", {{"ok", true}}}},
        {{"stderr", "fatal: out of memory\n"}},
        {{"exit", 1}},
    });
    Connection connection(nlohmann::json{{"steps", steps}}, {.request_timeout = kShortTimeout});
    connection.start();
    auto prompt = connection.client().start_request("session/prompt", nlohmann::json::object()).value();
    ASSERT_TRUE(testing::eventually([&] { return testing::read_file(pid_file).find('\n') != std::string::npos; }));
    const pid_t grandchild = std::stoi(testing::read_file(pid_file));
    // What the agent wrote just before its end still arrives.
    EXPECT_TRUE(connection.client().request("initialize", nlohmann::json::object()).has_value());
    EXPECT_EQ(failure_within(prompt, test_support::kMustHappen), "fake-agent/acp exited: fatal: out of memory");
    EXPECT_TRUE(connection.log().contains("acp:process:failure"));
    // The exit takes the agent's own children with it.
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(grandchild); }));
}

TEST(MisbehavingAgent, AWriteToAnAgentThatDoesNotReadEndsByTheRequestsTimeOut)
{
    Connection connection(nlohmann::json{{"read_stdin", false}, {"steps", nlohmann::json::array({{{"hang", true}}})}},
                          {.request_timeout = 1s});
    connection.start();
    // Far more than the pipe holds: the frame is begun and cannot be finished.
    const nlohmann::json big = {{"text", std::string(120 * 1024, 'x')}};
    std::optional<core::Result<nlohmann::json, AgentClientError>> initialize;
    std::atomic<bool> initialize_done = false;
    std::jthread initializer([&] {
        initialize = connection.client().request("initialize", big);
        initialize_done = true;
    });
    std::this_thread::sleep_for(100ms);

    // A cancel is not held behind the frame the agent does not take.
    std::atomic<bool> cancel_done = false;
    std::jthread canceller([&] {
        core::discard(connection.client().notify("session/cancel", {{"sessionId", "s"}}));  // queued
        cancel_done = true;
    });
    EXPECT_TRUE(testing::eventually([&] { return cancel_done.load(); }, 2s));

    ASSERT_TRUE(testing::eventually([&] { return initialize_done.load(); }, 5s));
    ASSERT_TRUE(initialize.has_value());
    ASSERT_FALSE(*initialize);
    EXPECT_EQ(initialize->error().message(), "ACP request timed out: initialize");
    EXPECT_EQ(initialize->error().code(), AgentClientErrorCode::StreamFailure);

    // A prompt has no time limit for its answer, but its write has the request's time-out.
    std::optional<core::Result<PendingRequest, AgentClientError>> prompt;
    std::atomic<bool> prompt_done = false;
    std::jthread prompter([&] {
        prompt = connection.client().start_request("session/prompt", big);
        prompt_done = true;
    });
    ASSERT_TRUE(testing::eventually([&] { return prompt_done.load(); }, 5s));
    ASSERT_TRUE(prompt.has_value());
    ASSERT_FALSE(*prompt);
    EXPECT_EQ(prompt->error().message(), "ACP request timed out: session/prompt");
    EXPECT_TRUE(connection.log().contains("acp:request:write:fail"));

    // Stop does not wait for the agent either.
    std::atomic<bool> stopped = false;
    std::jthread stopper([&] {
        EXPECT_TRUE(connection.components().runtime->stop().has_value());
        stopped = true;
    });
    EXPECT_TRUE(testing::eventually([&] { return stopped.load(); }, 2s));
}

TEST(MisbehavingAgent, ARequestWithoutAUsableIdIsAnsweredAsInvalid)
{
    // Written raw: the ids are exactly as an agent might send them.
    const std::string ids[] = {"null", "1.5", R"({"n":1})", "[1]", "true", "123456789012345678901234567890"};
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& id : ids)
        steps.push_back({{"stdout",
                          R"({"id":)" + id +
                              R"(,"jsonrpc":"2.0","method":"session/request_permission","params":{}})"
                              "\n"}});
    // A usable id after them still gets its own answer.
    steps.push_back({{"request", "x/unknown"}, {"id", 5}});
    Connection connection(nlohmann::json{{"steps", steps}, {"on_eof", "stay"}});
    connection.start();
    std::istringstream in(connection.received_lines(std::size(ids) + 1));
    std::vector<std::string> got;
    for (std::string text; std::getline(in, text);)
        got.push_back(text);
    ASSERT_EQ(got.size(), std::size(ids) + 1);
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(got[i], R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
    }
    EXPECT_EQ(got.back(), R"({"error":{"code":-32601,"message":"Method not found"},"id":5,"jsonrpc":"2.0"})");
}

struct LongLineCase {
    const char* name;
    std::size_t bound;
    nlohmann::json steps;  // between a pending request "first" and an answered "second"
};

TEST(MisbehavingAgent, ALineLongerThanTheBoundCountsAsOneInvalidLine)
{
    // Valid JSON answering "first", and still refused for its length.
    const auto long_answer = [](std::size_t pad) {
        return raw_line({{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"pad", std::string(pad, 'p')}}}});
    };
    const LongLineCase cases[] = {
        {"a line across many reads", 64 * 1024, nlohmann::json::array({{{"stdout", long_answer(300000)}}})},
        {"a line within one read", 1000, nlohmann::json::array({{{"stdout", long_answer(5000)}}})},
        {"a line that ends only much later", 64 * 1024,
         nlohmann::json::array({{{"stdout", std::string(200000, 'x')}},
                                {{"sleep_ms", 1500}},
                                {{"stdout", std::string(200000, 'x') + "\n"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json steps = nlohmann::json::array({{{"expect", "first"}}});
        for (const auto& step : c.steps)
            steps.push_back(step);
        steps.push_back({{"expect", "second"}, {"respond", {{"ok", true}}}});
        Connection connection(nlohmann::json{{"steps", steps}},
                              {.request_timeout = kShortTimeout, .max_line_bytes = c.bound});
        connection.start();
        const auto started = std::chrono::steady_clock::now();
        auto first = connection.client().request("first", nlohmann::json::object());
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().message(), "ACP process emitted invalid JSON");
        // Counted when it passes the bound, not when it ends.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
        auto second = connection.client().request("second", nlohmann::json::object());
        ASSERT_TRUE(second.has_value()) << second.error().message();
        EXPECT_EQ(*second, nlohmann::json({{"ok", true}}));
    }
}

TEST(MisbehavingAgent, AnEndlessLineOnStandardErrorIsKeptOnlyInPart)
{
    const nlohmann::json steps = nlohmann::json::array({
        {{"expect", "first"}},
        {{"stderr", std::string(300000, 'e')}},
        {{"stderr", std::string(300000, 'e') + "\nlater\n"}},
        {{"exit", 1}},
    });
    Connection connection(nlohmann::json{{"steps", steps}}, {.request_timeout = kShortTimeout});
    connection.start();
    auto first = connection.client().request("first", nlohmann::json::object());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "fake-agent/acp exited: " + std::string(kStderrLineKeepBytes, 'e'));
}

}  // namespace
}  // namespace talvaro::agent_client
