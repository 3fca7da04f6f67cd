/*
 * Checks how incoming agent messages are sorted: requests go to the handler registered for their
 * method or get an error answer, session updates go to the consumers, and other notifications can
 * complete a pending wait. Each test scripts the agent's lines, installs routes through a callback
 * while the Connection is built, and calls start before the agent's output is handled. A request
 * that comes late in a script serves as a marker, since its answer shows that the lines before it
 * have been dealt with. The last tests cover frame tracing and the switch that turns it on.
 */
#include "agent_client/acp/detail/acp_interaction_requests.hpp"
#include "agent_client/acp/json_rpc/detail/acp_message_router.hpp"
#include "connection_support.hpp"
#include "core/trace.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace talvaro::agent_client {
namespace {

using namespace std::chrono_literals;
using testing::Connection;

// Keeps the params of the updates it is given, in order of arrival. The lock lets the test read
// the list while updates are delivered from another thread.
class RecordingConsumer final : public SessionUpdateConsumer {
public:
    void receive_session_update(const nlohmann::json& params) override
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(params);
    }
    std::vector<nlohmann::json> seen() const
    {
        // The return value is a copy made under the lock, so the caller can go through it while
        // more updates arrive.
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> seen_;
};

// Takes "x/echo" requests and answers them with their params; refuses those without params.
class EchoHandler final : public AgentRequestHandler {
public:
    explicit EchoHandler(AgentResponder responder) : responder_(std::move(responder)) {}
    Disposition handle(const RpcMessageView& request) override
    {
        // Returning UnreadableParams without sending anything leaves the error answer to the
        // router, which replies with -32602. Sending one here too would answer the request twice.
        if (!request.params)
            return Disposition::UnreadableParams;
        // Needs a request whose id is present and can be converted, as there is no fallback for
        // either. Numbers and strings keep their type, so "s-9" goes back as a string.
        responder_.send_result(AcpRequestId::from_wire(*request.id).value(), *request.params);
        return Disposition::Taken;
    }

private:
    AgentResponder responder_;
};

nlohmann::json line(std::string_view text)
{
    // Comparing parsed values makes the checks independent of spacing and key order. Text that is
    // not JSON throws and fails the test.
    return nlohmann::json::parse(text);
}

// The agent's lines after the client answered `count` requests.
std::vector<nlohmann::json> answers(Connection& connection, std::size_t count)
{
    std::vector<nlohmann::json> out;
    // The lines come back as one string, which is split at the newlines so that each answer is
    // parsed on its own.
    std::istringstream in(connection.received_lines(count));
    for (std::string text; std::getline(in, text);)
        out.push_back(line(text));
    return out;
}

TEST(MessageRouter, AnswersRequestsItCannotHandle)
{
    // The ids 7 and "7" are both sent to show that number and string are kept apart. The null
    // params reach the echo handler as missing ones. The fractional id has no await_response, as
    // its answer carries id null; "x/done" follows it to show that the router carries on.
    const nlohmann::json steps = nlohmann::json::array({
        {{"request", "fs/read_text_file"}, {"params", {{"path", "/etc/passwd"}}}, {"await_response", true}},
        {{"request", "x/unknown"}, {"id", 7}, {"await_response", true}},
        {{"request", "x/unknown"}, {"id", "7"}, {"await_response", true}},
        {{"request", "x/echo"}, {"id", 8}, {"params", nullptr}, {"await_response", true}},
        {{"request", "x/echo"}, {"id", "s-9"}, {"params", {{"v", 1}}}, {"await_response", true}},
        {{"request", "x/unknown"}, {"id", 1.5}},
        {{"request", "x/done"}, {"id", 99}},
    });
    // The handler needs the responder, which is one of the connection's own parts, so it is
    // created in this callback and not beforehand.
    auto routes = [](const RpcComponentParts& parts, RouterRoutes& r) {
        r.agent_requests["x/echo"] = std::make_shared<EchoHandler>(parts.responder);
    };
    Connection connection(nlohmann::json{{"steps", steps}}, {.routes = routes});
    connection.start();
    const auto got = answers(connection, 7);
    ASSERT_EQ(got.size(), 7u);
    // The script gave the first request no id, and it is answered under id 0. Zero is an ordinary
    // id here and must not be taken for a missing one.
    EXPECT_EQ(got[0], line(R"({"error":{"code":-32601,"message":"Method not found"},"id":0,"jsonrpc":"2.0"})"));
    EXPECT_EQ(got[1], line(R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})"));
    EXPECT_EQ(got[2], line(R"({"error":{"code":-32601,"message":"Method not found"},"id":"7","jsonrpc":"2.0"})"));
    EXPECT_EQ(got[3], line(R"({"error":{"code":-32602,"message":"Invalid params"},"id":8,"jsonrpc":"2.0"})"));
    EXPECT_EQ(got[4], line(R"({"id":"s-9","jsonrpc":"2.0","result":{"v":1}})"));
    // This compares the raw first line, which the parsed comparisons above cannot do: it pins the
    // key order and the absence of spaces.
    EXPECT_EQ(connection.received_lines(6).substr(0, connection.received_lines(6).find('\n')),
              R"({"error":{"code":-32601,"message":"Method not found"},"id":0,"jsonrpc":"2.0"})");
    // A fractional id cannot be written back: the request is invalid, answered with id null, and
    // "x/done" gets its answer next.
    EXPECT_EQ(got[5], line(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"));
    EXPECT_EQ(got[6], line(R"({"error":{"code":-32601,"message":"Method not found"},"id":99,"jsonrpc":"2.0"})"));
}

TEST(MessageRouter, AQuestionWithANullIdIsLeftUnansweredWithAWarningTrace)
{
    core::TraceRecorder recorder;
    const nlohmann::json question = {
        {"mode", "form"}, {"sessionId", "s1"}, {"message", "Which?"}, {"requestedSchema", nlohmann::json::object()}};
    // The question is written as a raw line so that it carries an explicit null id. The request
    // after it is the marker: had the question been answered, that answer would be the first line
    // and the check on id 99 would fail.
    const nlohmann::json steps = nlohmann::json::array({
        {{"stdout",
          nlohmann::json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "elicitation/create"}, {"params", question}}
                  .dump() +
              "\n"}},
        {{"request", "x/done"}, {"id", 99}, {"await_response", true}},
    });
    AcpInteractionRequests interactions(nullptr, nullptr, std::make_shared<logging::CapturingMainLog>());
    Connection connection(nlohmann::json{{"steps", steps}}, {.routes = interactions.route_installer()});
    connection.start();
    const auto got = answers(connection, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], line(R"({"error":{"code":-32601,"message":"Method not found"},"id":99,"jsonrpc":"2.0"})"));
    // With no answer on the wire, the trace is the only sign that the question was seen.
    EXPECT_EQ(recorder.count("elicitation request has no usable id"), 1u);
}

TEST(MessageRouter, SessionUpdatesReachConsumersInOrder)
{
    // Of the four notifications only two should arrive: the raw update has no params, and
    // "other/notification" is not a session update.
    const nlohmann::json steps = nlohmann::json::array({
        {{"notify", "session/update"}, {"params", {{"sessionId", "s"}, {"update", {{"n", 1}}}}}},
        {{"stdout", "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\"}\n"}},
        {{"notify", "other/notification"}, {"params", {{"n", 0}}}},
        {{"notify", "session/update"}, {"params", {{"sessionId", "s"}, {"update", {{"n", 2}}}}}},
        {{"expect", "sync"}, {"respond", nlohmann::json::object()}},
    });
    auto consumer = std::make_shared<RecordingConsumer>();
    auto routes = [consumer](const RpcComponentParts&, RouterRoutes& r) {
        r.session_update_consumers.push_back(consumer);
    };
    Connection connection(nlohmann::json{{"steps", steps}}, {.routes = routes});
    connection.start();
    // The agent answers "sync" after it has written the updates, so once the request returns they
    // have all been read and no waiting or sleeping is needed.
    ASSERT_TRUE(connection.client().request("sync", nlohmann::json::object()).has_value());
    const auto seen = consumer->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["update"]["n"], 1);
    EXPECT_EQ(seen[1]["update"]["n"], 2);
}

TEST(MessageRouter, NotificationWaitsCompleteFromTheAgent)
{
    const nlohmann::json steps = nlohmann::json::array({
        {{"expect", "session/set_model"}, {"respond", nlohmann::json::object()}},
        {{"notify", "_x.ai/session/notification"}, {"params", {{"update", "other"}}}},
        {{"notify", "_x.ai/session/notification"}, {"params", {{"update", "model_changed"}}}},
    });
    Connection connection(nlohmann::json{{"steps", steps}});
    connection.start();
    // The wait is set up before the request goes out, because the agent sends its notifications
    // right after the response. The condition passes over the first one, whose update is "other".
    auto wait = connection.components().notifications->wait(
        "_x.ai/session/notification", [](const nlohmann::json& p) { return p.value("update", "") == "model_changed"; },
        test_support::kMustHappen);
    ASSERT_TRUE(connection.client().request("session/set_model", nlohmann::json::object()).has_value());
    EXPECT_EQ(wait.result(), nlohmann::json({{"update", "model_changed"}}));
}

TEST(MessageRouter, AnswerGivenBeforeStartIsWrittenOnceRunning)
{
    Connection connection(nlohmann::json::object());
    // Sent while the connection is not yet running, so the answer has to be kept and written after
    // start instead of being lost.
    connection.components().responder.send_result(AcpRequestId::number(0), {{"outcome", "cancelled"}});
    connection.start();
    EXPECT_EQ(connection.received_lines(1),
              R"({"id":0,"jsonrpc":"2.0","result":{"outcome":"cancelled"}})"
              "\n");
}

TEST(MessageRouter, FramesAreLoggedWhenTheSwitchSelectsTheAgent)
{
    core::TraceRecorder recorder;
    const nlohmann::json rules = nlohmann::json::array({{{"method", "ping"}, {"result", {{"pong", true}}}}});
    // The flag holds the agent's name, which selects its frames for tracing.
    Connection connection(nlohmann::json{{"rules", rules}}, {.frame_flag = "fake-agent"});
    connection.start();
    ASSERT_TRUE(connection.client().request("ping", nlohmann::json::object()).has_value());
    const auto frames = recorder.events_named("acp:frame");
    // One request and its response make two frames, first out and then in.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].text("direction"), "out");
    EXPECT_EQ(frames[0].text("raw"), R"({"id":1,"jsonrpc":"2.0","method":"ping","params":{}})");
    EXPECT_EQ(frames[1].text("direction"), "in");
    // The trace gives the id as text, though it is a number on the wire.
    EXPECT_EQ(frames[1].text("id"), "1");
    // The configuration is traced once, not once per frame.
    EXPECT_EQ(recorder.count("acp:frame:config"), 1u);
}

}  // namespace
}  // namespace talvaro::agent_client

namespace talvaro::agent_client {
namespace {

TEST(MessageRouter, TheFrameSwitchIsAskedForEveryFrameOfABatch)
{
    core::TraceRecorder recorder;
    const auto notice = [](int n) {
        return nlohmann::json{{"jsonrpc", "2.0"}, {"method", "x/notice"}, {"params", {{"n", n}}}}.dump() + "\n";
    };
    // The three notices are written as one piece of output, so they can reach the client together.
    // The request after them marks the point where they have been handled.
    const nlohmann::json steps = nlohmann::json::array({
        {{"stdout", notice(1) + notice(2) + notice(3)}},
        {{"request", "x/done"}, {"id", 99}, {"await_response", true}},
    });
    // Once armed, the switch selects the agent for exactly one frame.
    std::atomic<bool> armed{false};
    // Counts the lookups made while armed. These variables are declared before the connection, so
    // they outlive the callback that refers to them.
    std::atomic<int> selected{0};
    auto environment = [&](std::string_view) -> std::optional<std::string> {
        // The count goes up only when armed, because && stops at a false left side; lookups during
        // construction do not use up the single selection. The first armed lookup sees 0 and names
        // the agent, the next sees 1 and gives nothing.
        if (armed.load() && selected.fetch_add(1) == 0)
            return "fake-agent";
        return std::nullopt;
    };
    Connection connection(nlohmann::json{{"steps", steps}}, {.environment = environment});
    // Armed after construction and before start, so the first frame to ask gets the selection.
    armed = true;
    connection.start();
    ASSERT_EQ(answers(connection, 1).size(), 1u);
    const auto frames = recorder.events_named("acp:frame");
    // A switch read once for the whole batch would give three frames here. One frame, the notice
    // with n = 1, shows that each frame asks again.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].text("raw"), R"({"jsonrpc":"2.0","method":"x/notice","params":{"n":1}})");
}

}  // namespace
}  // namespace talvaro::agent_client
