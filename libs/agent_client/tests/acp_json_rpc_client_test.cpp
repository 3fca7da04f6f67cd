/*
 * Runs the ACP client against FakeRpc, an agent whose behaviour is given as JSON: "rules" pair a
 * method with its answer, while "steps" play out in order and can hold a request open under a
 * saved name. A test calls initialize first, then makes its session, model or prompt call and
 * checks both what the caller got and what the agent received. Prompt calls return an operation
 * whose reply stream and outcome are read separately, with activity on a third, optional channel.
 * Several tests stop the task runner or drop streams midway, so the order of waits, shutdowns and
 * drops decides what they prove.
 */
#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"
#include "agent_client/agent_operation.hpp"
#include "core/trace.hpp"
#include "prompt_test_support.hpp"
#include "support/must_happen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::agent_client {
namespace {

using nlohmann::json;
using prompt_testing::collect;
using prompt_testing::FakeRpc;
using prompt_testing::initialize_rule;
using prompt_testing::message_chunk;
using prompt_testing::new_session_rule;
using prompt_testing::update;

// Supplies the agent type that activity_channel takes in the prompt tests; product is the one
// field set here, to a default-constructed value.
domain::AgentType agent_with_product()
{
    domain::AgentType type;
    type.product = domain::AgentProduct{};
    return type;
}

TEST(AcpSessionMethods, InitializeSendsExactlyTheClientCapabilitiesAndVersion)
{
    // The single rule answers the handshake, so the agent needs no steps here.
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    const auto sent = rpc.wait_for_method("initialize");
    ASSERT_TRUE(sent.has_value());
    // Comparing the dumped text pins the whole params object: one extra or missing capability
    // fails the test. The text is stable because nlohmann::json keeps object keys sorted, which
    // puts "clientCapabilities" before "protocolVersion".
    EXPECT_EQ(
        sent->at("params").dump(),
        R"({"clientCapabilities":{"elicitation":{"form":{}},"session":{"configOptions":{"boolean":{}}}},"protocolVersion":1})");
    EXPECT_EQ(sent->at("jsonrpc"), "2.0");
    EXPECT_TRUE(sent->at("id").is_number_integer());
}

TEST(AcpSessionMethods, InitializeRefusesAnyProtocolVersionButTheInteger1)
{
    // The value 1.0 is listed because nlohmann::json compares numbers across types, so json(1.0)
    // == json(1) holds and a plain equality check would let it through. The client has to look at
    // the stored type as well. The last entry, null, stands for an answer without the field.
    const json refused[] = {json(1.0), json("1"), json(2), json(-1), json()};
    for (const auto& version : refused) {
        SCOPED_TRACE(version.dump());
        json result = {{"agentCapabilities", json::object()}};
        // For the null entry the key is left out altogether, so that round tests a missing version
        // and not an explicit null.
        if (!version.is_null())
            result["protocolVersion"] = version;
        FakeRpc rpc(json{{"rules", json::array({{{"method", "initialize"}, {"result", result}}})}});
        auto answer = rpc.client().initialize();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code(), AgentClientErrorCode::UnsupportedCapability);
        EXPECT_EQ(answer.error().message(), "ACP server did not negotiate the required protocol version 1");
    }
}

TEST(AcpSessionMethods, NewSessionReadsTheIdAsTextAndRefusesAResultWithoutOne)
{
    {
        // The agent answers with the number 42, and the client must hand it on as the text "42".
        FakeRpc rpc(json{
            {"rules", json::array({initialize_rule(), {{"method", "session/new"}, {"result", {{"sessionId", 42}}}}})}});
        ASSERT_TRUE(rpc.client().initialize().has_value());
        AcpNewSessionOptions options;
        options.working_directory = "/work/space";
        auto id = rpc.client().new_session(options);
        ASSERT_TRUE(id.has_value()) << id.error().message();
        EXPECT_EQ(*id, "42");
        // The opened session is recorded under the same text form that the caller received, so a
        // later lookup with the returned id finds it.
        EXPECT_TRUE(rpc.interactions().opened_sessions()->contains("42"));
        const auto sent = rpc.received_method("session/new");
        ASSERT_TRUE(sent.has_value());
        // With no instructions set, "_meta" is still sent as an empty object, and "mcpServers" as
        // an empty list, instead of being left out.
        EXPECT_EQ(sent->at("params").dump(), R"({"_meta":{},"cwd":"/work/space","mcpServers":[]})");
    }
    {
        FakeRpc rpc(
            json{{"rules", json::array({initialize_rule(), {{"method", "session/new"}, {"result", json::object()}}})}});
        ASSERT_TRUE(rpc.client().initialize().has_value());
        // Default options are enough here, since the check is on the answer: a result of {} has no
        // sessionId and must become an error, not an id.
        auto id = rpc.client().new_session({});
        ASSERT_FALSE(id.has_value());
        EXPECT_EQ(id.error().code(), AgentClientErrorCode::StreamFailure);
        EXPECT_EQ(id.error().message(), "ACP session/new response did not include a sessionId");
        // A missing id must not be turned into text and stored as if the agent had opened a
        // session by that name.
        EXPECT_FALSE(rpc.interactions().opened_sessions()->contains("undefined"));
    }
}

TEST(AcpSessionMethods, ResumeReturnsTheRequestedIdAndSendsItsParams)
{
    // The agent's answer names a different session, "other", to show that the client keeps to the
    // id it asked for and does not read this one.
    FakeRpc rpc(
        json{{"rules",
              json::array({initialize_rule(), {{"method", "session/resume"}, {"result", {{"sessionId", "other"}}}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    AcpResumeSessionOptions options;
    options.session_id = "old-1";
    options.working_directory = "/w";
    options.instructions = "T";
    // The mode picks the key under "_meta" that carries the instructions: Rules with the text "T"
    // gives {"rules":"T"}.
    options.instruction_mode = InstructionMode::Rules;
    options.additional_directories = {"/a", "/b"};
    auto id = rpc.client().resume_session(options);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "old-1");
    const auto sent = rpc.received_method("session/resume");
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(
        sent->at("params").dump(),
        R"({"_meta":{"rules":"T"},"additionalDirectories":["/a","/b"],"cwd":"/w","mcpServers":[],"sessionId":"old-1"})");
}

TEST(AcpSessionMethods, ModeAndConfigOptionParams)
{
    // This one answer serves both set_config_option calls. It reports "mode" as "agent", which the
    // first call passes to mode_confirmed; for the "fast-mode" call only success is checked, so
    // the unrelated content does not matter.
    const json options_result = {{"configOptions", json::array({{{"id", "mode"}, {"currentValue", "agent"}}})}};
    FakeRpc rpc(json{{"rules",
                      json::array({initialize_rule(),
                                   {{"method", "session/set_mode"}, {"result", json::object()}},
                                   {{"method", "session/set_config_option"}, {"result", options_result}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    ASSERT_TRUE(rpc.client().set_session_mode("s1", "agent").has_value());
    // Without a type the params carry no "type" key at all. The later call passes "boolean", which
    // adds the key, and its value travels as JSON true and not as a string.
    auto untyped = rpc.client().set_session_config_option("s1", "mode", "agent", std::nullopt);
    ASSERT_TRUE(untyped.has_value());
    EXPECT_TRUE(mode_confirmed(*untyped, "agent"));
    ASSERT_TRUE(rpc.client().set_session_config_option("s1", "fast-mode", true, "boolean").has_value());

    std::vector<std::string> params;
    // The agent has also received the initialize request, so the loop keeps just the two methods
    // under test. Their order is preserved, which lets the comparison below check the sequence as
    // well as the content.
    for (const auto& message : rpc.received()) {
        const auto method = message.value("method", std::string());
        if (method == "session/set_mode" || method == "session/set_config_option")
            params.push_back(method + " " + message["params"].dump());
    }
    EXPECT_EQ(
        params,
        (std::vector<std::string>{
            R"(session/set_mode {"modeId":"agent","sessionId":"s1"})",
            R"(session/set_config_option {"configId":"mode","sessionId":"s1","value":"agent"})",
            R"(session/set_config_option {"configId":"fast-mode","sessionId":"s1","type":"boolean","value":true})",
        }));
}

TEST(ModeConfirmation, AcceptsAConfigOptionListOrACurrentModeReport)
{
    // Pairs a JSON text with whether it confirms the mode "agent".
    struct Case {
        const char* value;
        bool confirmed;
    };
    // The first case puts "model" ahead of "mode", so the search must go by option id and past the
    // first entry. Among the refusals are right values in wrong shapes: currentValue as a list,
    // and configOptions as an object instead of a list. JSON null must give false and not throw,
    // as a key lookup on it would.
    const Case cases[] = {
        {R"({"configOptions":[{"id":"model","currentValue":"agent"},{"id":"mode","currentValue":"agent"}]})", true},
        {R"({"sessionUpdate":"config_option_update","configOptions":[{"id":"mode","currentValue":"agent"}]})", true},
        {R"({"sessionUpdate":"current_mode_update","currentModeId":"agent"})", true},
        {R"({"configOptions":[{"id":"mode","currentValue":"plan"}]})", false},
        {R"({"configOptions":[{"id":"mode","currentValue":["agent"]}]})", false},
        {R"({"configOptions":{"id":"mode","currentValue":"agent"}})", false},
        {R"({"currentModeId":"plan"})", false},
        {R"({})", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(mode_confirmed(json::parse(c.value), "agent"), c.confirmed);
    }
}

// ---- Grok's model change -----------------------------------------------------------------------

json model_changed(const std::string& session_id, const std::string& kind = "model_changed")
{
    // Builds the step that makes the agent send a model notification. Session id and kind are the
    // two parts a caller can vary, which gives the tests near misses: the right kind for another
    // session, or the right session with another kind.
    return {{"notify", std::string(GROK_SESSION_NOTIFICATION_METHOD)},
            {"params", {{"sessionId", session_id}, {"update", {{"sessionUpdate", kind}, {"model_id", "grok-4"}}}}}};
}

// Used both as the agent's answer and as the expected change->result, so the comparison shows that
// the result reaches the caller unaltered.
const json kModelResult = {{"_meta", {{"model", "grok-4"}}}};

TEST(GrokModelChange, CompletesWhenTheNotificationComesBeforeTheResponse)
{
    // The request is saved as "m" and answered last, 50 ms after the notification. The client must
    // therefore be listening before the response arrives: if it began to wait only then, the
    // notification would be gone and the call would time out.
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})},
                     {"steps",
                      json::array({{{"expect", "session/set_model"}, {"save_as", "m"}},
                                   model_changed("s1"),
                                   {{"sleep_ms", 50}},
                                   {{"respond_to", "m"}, {"result", kModelResult}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto change = rpc.client().set_session_model("s1", "grok-4", "high");
    ASSERT_TRUE(change.has_value()) << change.error().message();
    // The change carries both halves, the response's result and the params of the notification
    // that completed it.
    EXPECT_EQ(change->result, kModelResult);
    EXPECT_EQ(change->notification.at("/update/model_id"_json_pointer), "grok-4");
    // The third argument ends up as "_meta.reasoningEffort", beside the model id and not as a
    // field of its own at the top level.
    EXPECT_EQ(rpc.received_method("session/set_model")->at("params").dump(),
              R"({"_meta":{"reasoningEffort":"high"},"modelId":"grok-4","sessionId":"s1"})");
}

TEST(GrokModelChange, WaitsForTheNotificationAfterTheResponse)
{
    // Here the response comes first and the notification at least 100 ms later. The two
    // notifications ahead of the matching one each differ in one part, the session or the kind,
    // and must not complete the wait.
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})},
                     {"steps",
                      json::array({{{"expect", "session/set_model"}, {"save_as", "m"}},
                                   {{"respond_to", "m"}, {"result", kModelResult}},
                                   {{"sleep_ms", 100}},
                                   model_changed("other"),
                                   model_changed("s1", "model_selected"),
                                   model_changed("s1")})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    const auto started = std::chrono::steady_clock::now();
    auto change = rpc.client().set_session_model("s1", "grok-4", "low");
    ASSERT_TRUE(change.has_value()) << change.error().message();
    // A call that returned on the response alone would be done well before the agent's 100 ms
    // pause ends. The bound of 90 leaves 10 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
    // Both fields are checked because each near miss would fail exactly one of them: "other" the
    // session, "model_selected" the kind.
    EXPECT_EQ(change->notification.at("sessionId"), "s1");
    EXPECT_EQ(change->notification.at("/update/sessionUpdate"_json_pointer), "model_changed");
}

TEST(GrokModelChange, TimesOutWithoutAMatchingNotification)
{
    AcpRpcSettings settings;
    // Shortens the wait for the notification so that the test runs into the limit after about 300
    // ms.
    settings.model_change_timeout = std::chrono::milliseconds(300);
    // The rule answers the request, so the failure comes from the notification wait and not from a
    // missing response. The steps then send the two near misses and nothing that matches.
    FakeRpc rpc(
        json{{"rules", json::array({initialize_rule(), {{"method", "session/set_model"}, {"result", kModelResult}}})},
             {"steps",
              json::array(
                  {{{"expect", "session/set_model"}}, model_changed("other"), model_changed("s1", "model_selected")})},
             {"on_eof", "exit"}},
        settings);
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto change = rpc.client().set_session_model("s1", "grok-4", "low");
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error().code(), AgentClientErrorCode::StreamFailure);
    // The error names the notification that was waited for, not the request, which had succeeded.
    EXPECT_EQ(change.error().message(), "ACP notification timed out: " + std::string(GROK_SESSION_NOTIFICATION_METHOD));
}

TEST(GrokModelChange, StoppingTheRunnerEndsBothWaits)
{
    // The agent takes the request and never answers it.
    FakeRpc rpc(
        json{{"rules", json::array({initialize_rule()})}, {"steps", json::array({{{"expect", "session/set_model"}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    // set_session_model blocks the calling thread, so the shutdown has to come from a second one.
    // Waiting until the agent has seen the request makes sure the call is under way when the
    // runner stops.
    std::thread stopper([&] {
        if (rpc.wait_for_method("session/set_model"))
            rpc.tasks()->shutdown();
    });
    const auto started = std::chrono::steady_clock::now();
    auto change = rpc.client().set_session_model("s1", "grok-4", "low");
    // The join comes before the assertions because a failed ASSERT returns from the test, and
    // destroying a std::thread that is still joinable ends the process.
    stopper.join();
    ASSERT_FALSE(change.has_value());
    // The shutdown may end either the request or the notification wait first, so both messages are
    // accepted.
    EXPECT_TRUE(change.error().message() == "ACP request was cancelled" ||
                change.error().message() == "ACP notification wait was cancelled")
        << change.error().message();
    // Well inside the request and notification time limits of 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(GrokModelChange, ARequestErrorEndsTheWait)
{
    // The agent refuses the request and sends no notification. The call must end on that error
    // instead of waiting for a notification that will not come.
    FakeRpc rpc(json{{"rules",
                      json::array({initialize_rule(),
                                   {{"method", "session/set_model"},
                                    {"error", {{"code", -32602}, {"message", "unknown model"}}}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto change = rpc.client().set_session_model("s1", "nope", "low");
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error().message(), "unknown model");
    // The notification wait has to be taken back when the request fails, otherwise an entry would
    // be left behind for each refused change.
    EXPECT_EQ(rpc.client().components().notifications->size(), 0u);
}

// ---- prompts ------------------------------------------------------------------------------------

std::string long_text(std::size_t n)
{
    // The letters run from a to z and start over, so a length of 28 ends in "ab". Because
    // neighbouring characters differ, a cut one place too early or too late shows up in a
    // comparison. The text is plain ASCII, so bytes and characters count the same.
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

TEST(AcpPrompt, StreamsDeltasFinalChunkAndShortenedActivity)
{
    const std::string output = long_text(2500);
    const std::string command = long_text(250);
    // The two message chunks have different message ids, m1 and m2, with a thought and a tool call
    // between them. The tool update repeats only the call's id, and the chunk for session "other"
    // must not show up anywhere.
    json steps = json::array({
        {{"expect", "session/prompt"}, {"save_as", "p"}},
        update("s1", message_chunk("Hello", "m1")),
        update("s1", {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", "Thinking"}}}}),
        update("s1",
               {{"sessionUpdate", "tool_call"},
                {"toolCallId", "t1"},
                {"title", "Run it"},
                {"kind", "execute"},
                {"status", "pending"},
                {"rawInput", {{"command", command}}}}),
        update("s1",
               {{"sessionUpdate", "tool_call_update"},
                {"toolCallId", "t1"},
                {"status", "completed"},
                {"rawOutput", output}}),
        update("s1", message_chunk("World", "m2")),
        update("other", message_chunk("not ours", "m3")),
        {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}},
    });
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})}, {"steps", steps}});
    ASSERT_TRUE(rpc.client().initialize().has_value());

    auto [sender, activity] = activity_channel::activity_channel(agent_with_product());
    auto operation = rpc.client().prompt_operation("s1", "Say hi", std::move(sender));
    auto items = collect(operation.reply);
    // Three items are expected: the two texts for this session and the closing chunk.
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(items[0] && items[1] && items[2]);
    EXPECT_EQ(*items[0], (ReplyChunkFromAgent{"Hello", false}));
    // A new message id starts a new paragraph: the blank line is put in front of the first text of
    // m2, so joining the deltas gives "Hello", an empty line and "World".
    EXPECT_EQ(*items[1], (ReplyChunkFromAgent{"\n\nWorld", false}));
    // The end of the turn is a chunk of its own, with no text and the final flag set.
    EXPECT_EQ(*items[2], (ReplyChunkFromAgent{"", true}));
    EXPECT_TRUE(operation_outcome(operation.outcome).has_value());

    auto chunks = collect(activity);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], (ActivityChunkFromAgent{ActivityChunkFromAgent::Thought{"Thinking"}}));
    // The ending counts as 13 characters, the ellipsis being one of them though it takes three
    // bytes. So 187 + 13 = 200 characters remain of the 250 in the command, and 1987 + 13 = 2000
    // of the 2500 in the output.
    const std::string shortened_input = command.substr(0, 187) + "\xE2\x80\xA6 (shortened)";
    const std::string shortened_output = output.substr(0, 1987) + "\xE2\x80\xA6 (shortened)";
    EXPECT_EQ(chunks[1],
              (ActivityChunkFromAgent{ActivityChunkFromAgent::ToolCall{"t1", "Run it", "execute", "pending",
                                                                       shortened_input, std::nullopt}}));
    // The agent's second message had just an id, a status and the output. Title, kind and input
    // come from the earlier tool_call with the same id, so each chunk describes the call as known
    // so far.
    EXPECT_EQ(chunks[2],
              (ActivityChunkFromAgent{ActivityChunkFromAgent::ToolCall{"t1", "Run it", "execute", "completed",
                                                                       shortened_input, shortened_output}}));

    // The summary is waited for, since the end of the streams does not by itself mean that it has
    // been logged.
    const auto summary = rpc.log().wait_for("acp:activity:summary", test_support::kMustHappen);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->meta.at("agentSessionId"), "s1");
    EXPECT_EQ(summary->meta.at("thoughtChunks"), 1);
    // "Thinking" has 8 characters.
    EXPECT_EQ(summary->meta.at("thoughtCharacters"), 8);
    EXPECT_EQ(summary->meta.at("toolUpdates"), 2);
    // One thought and two tool updates make three forwarded chunks; message text is not counted as
    // activity.
    EXPECT_EQ(summary->meta.at("forwardedChunks"), 3);
    EXPECT_EQ(summary->meta.at("discardedChunks"), 0);
    // The time varies from run to run, so only its type is checked.
    EXPECT_TRUE(summary->meta.at("firstActivityMs").is_number_unsigned());
    const auto resolved = rpc.log().find("acp:prompt:response:resolved");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->meta.at("stopReason"), "end_turn");

    EXPECT_EQ(rpc.received_method("session/prompt")->at("params").dump(),
              R"({"prompt":[{"text":"Say hi","type":"text"}],"sessionId":"s1"})");
}

TEST(AcpPrompt, CancelledStopReasonEndsTheReplyAndReportsCancelled)
{
    // The text sent before the cancellation is kept and the reply closes as a normal turn does.
    // That the turn was cut short shows in the outcome alone.
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})},
                     {"steps",
                      json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                                   update("s1", message_chunk("partial")),
                                   {{"respond_to", "p"}, {"result", {{"stopReason", "cancelled"}}}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    // Passing nullopt in place of a sender runs the prompt without an activity channel.
    auto operation = rpc.client().prompt_operation("s1", "go", std::nullopt);
    auto items = collect(operation.reply);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(*items[0], (ReplyChunkFromAgent{"partial", false}));
    EXPECT_EQ(*items[1], (ReplyChunkFromAgent{"", true}));
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), AgentClientError(AgentClientErrorCode::Cancelled, "Stream interrupted"));
}

TEST(AcpPrompt, AnAgentErrorEndsTheReplyWithTheNormalisedError)
{
    // In contrast to a cancelled turn, an agent error takes the place of the closing chunk: the
    // reply holds "so far" and then the error, with no final flag.
    FakeRpc rpc(
        json{{"rules", json::array({initialize_rule()})},
             {"steps",
              json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                           update("s1", message_chunk("so far")),
                           {{"respond_to", "p"}, {"error", {{"code", -32603}, {"message", "model overloaded"}}}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto operation = rpc.client().prompt_operation("s1", "go", std::nullopt);
    auto items = collect(operation.reply);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(*items[0], (ReplyChunkFromAgent{"so far", false}));
    ASSERT_FALSE(items[1].has_value());
    EXPECT_EQ(items[1].error().message(), "model overloaded");
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome.has_value());
    // Reply and outcome must report the same error, so a caller who reads only one of them learns
    // the same thing.
    EXPECT_EQ(outcome.error(), items[1].error());
}

TEST(AcpPrompt, ARequestThatCannotBeWrittenStillGivesAnOperation)
{
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    // Stopping the client first makes the write fail. The caller still gets an operation and meets
    // the failure in its streams, so code that reads them needs no separate path for it.
    ASSERT_TRUE(rpc.client().stop().has_value());
    auto operation = rpc.client().prompt_operation("s1", "go", std::nullopt);
    auto items = collect(operation.reply);
    // The error is the only item; no closing chunk comes before or after it.
    ASSERT_EQ(items.size(), 1u);
    ASSERT_FALSE(items[0].has_value());
    EXPECT_EQ(items[0].error().message(), "ACP process not running");
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "ACP process not running");
}

TEST(AcpCancel, ReachesTheAgentAsANotificationAndCancelsThatSessionsPermissions)
{
    const json permission = {
        {"sessionId", "s1"},
        {"toolCall", {{"toolCallId", "t1"}, {"title", "Write a file"}}},
        {"options", json::array({{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}}})}};
    // Declared before the client because locals are destroyed in reverse order, so the object
    // behind the handler outlives the FakeRpc that was given it.
    prompt_testing::HeldPermissions held;
    // The script stops at the permission request with id 0 until it has seen the cancel and then
    // the answer to that request. If cancelling did not answer the permission, the agent would
    // never reach the prompt's response.
    FakeRpc with_host(json{{"rules", json::array({initialize_rule(), new_session_rule("s1")})},
                           {"steps",
                            json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                                         {{"request", "session/request_permission"}, {"id", 0}, {"params", permission}},
                                         {{"expect", "session/cancel"}},
                                         {{"await_response", 0}},
                                         update("s1",
                                                {{"sessionUpdate", "agent_thought_chunk"},
                                                 {"content", {{"type", "text"}, {"text", "after cancel"}}}}),
                                         {{"respond_to", "p"}, {"result", {{"stopReason", "cancelled"}}}}})}},
                      {}, held.handler());
    auto& client = with_host.client();
    ASSERT_TRUE(client.initialize().has_value());
    ASSERT_TRUE(client.new_session({}).has_value());
    auto [sender, activity] = activity_channel::activity_channel(agent_with_product());
    auto operation = client.prompt_operation("s1", "write", std::move(sender));
    // The table entry is made before the handler runs, so wait for both.
    ASSERT_TRUE(testing::eventually([&] { return with_host.interactions().pending_count("s1") == 1; }));
    ASSERT_TRUE(testing::eventually([&] { return held.count() == 1; }));

    ASSERT_TRUE(client.cancel("s1").has_value());
    // The entry must already be gone when cancel returns, so this is checked without waiting.
    EXPECT_EQ(with_host.interactions().pending_count("s1"), 0u);
    auto items = collect(operation.reply);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), ReplyItem(ReplyChunkFromAgent{"", true}));
    // The cancelled turn still closes its reply with the final chunk, and the outcome is where the
    // cancellation shows.
    EXPECT_EQ(operation_outcome(operation.outcome).error().code(), AgentClientErrorCode::Cancelled);
    // A cancelled turn shows no further activity, though its answer still arrives.
    EXPECT_TRUE(collect(activity).empty());

    const auto cancel = with_host.received_method("session/cancel");
    ASSERT_TRUE(cancel.has_value());
    // In JSON-RPC a message without an id is a notification, to which the agent sends no response.
    EXPECT_FALSE(cancel->contains("id"));
    EXPECT_EQ(cancel->at("params").dump(), R"({"sessionId":"s1"})");
    bool answered_cancelled = false;
    for (const auto& message : with_host.received()) {
        // A message without a method is a response, which keeps the client's own requests out. If
        // the id is missing, the default is null, which does not equal 0, so the lookup of the
        // outcome is reached only for the permission answer.
        if (!message.contains("method") && message.value("id", json()) == 0)
            answered_cancelled = message.at("/result/outcome/outcome"_json_pointer) == "cancelled";
    }
    EXPECT_TRUE(answered_cancelled);
}

TEST(AcpPrompt, StoppingTheRunnerEndsTheReplyAndTheOutcome)
{
    // The agent takes the prompt and never answers it.
    FakeRpc rpc(
        json{{"rules", json::array({initialize_rule()})}, {"steps", json::array({{{"expect", "session/prompt"}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto operation = rpc.client().prompt_operation("s1", "long task", std::nullopt);
    // Waits until the agent holds the prompt, so that the shutdown hits a running turn and not one
    // that has yet to start.
    ASSERT_TRUE(rpc.wait_for_method("session/prompt").has_value());
    rpc.tasks()->shutdown();
    auto items = collect(operation.reply);
    ASSERT_FALSE(items.empty());
    // The reply must end in an error and not in a closing chunk, since the agent did not finish
    // the turn.
    EXPECT_FALSE(items.back().has_value());
    EXPECT_FALSE(operation_outcome(operation.outcome).has_value());
}

TEST(AcpPrompt, WithoutARunnerThePromptEndsAtOnceAsUnavailable)
{
    FakeRpc rpc(
        json{{"rules", json::array({initialize_rule()})}, {"steps", json::array({{{"expect", "session/prompt"}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    // The runner is stopped before the prompt is made, so there is nothing to run it on. Both
    // streams must still end, or the reads below would block.
    rpc.tasks()->shutdown();
    auto operation = rpc.client().prompt_operation("s1", "long task", std::nullopt);
    auto items = collect(operation.reply);
    ASSERT_FALSE(items.empty());
    EXPECT_FALSE(items.back().has_value());
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "Operation outcome unavailable");
}

TEST(AcpPrompt, DroppingBothStreamsOfARunningPromptSendsCancel)
{
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})},
                     {"steps",
                      json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                                   update("s1", message_chunk("first")),
                                   {{"expect", "session/cancel"}},
                                   {{"respond_to", "p"}, {"result", {{"stopReason", "cancelled"}}}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto [sender, activity_stream] = activity_channel::activity_channel(agent_with_product());
    auto operation = rpc.client().prompt_operation("s1", "long task", std::move(sender));
    // The callback holds only a weak reference, so the wrapped streams do not keep the client
    // alive. Once the client is gone the lock gives null and no cancel is sent.
    std::weak_ptr<AcpJsonRpcClient> weak = rpc.shared();
    // Wraps reply and activity so that the callback fires when both have been dropped. The outcome
    // stays outside the wrapper and can still be read at the end.
    auto [reply, activity] = cancel_when_abandoned(
        std::move(operation.reply), std::move(activity_stream),
        [weak] {
            if (auto client = weak.lock())
                core::discard(client->cancel("s1"));
        },
        rpc.tasks());
    // Reading the first chunk shows that the prompt is running before anything is dropped.
    auto first = reply.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->delta, "first");
    {
        // Moving the stream into a local that ends with the block destroys it there.
        auto dropped_reply = std::move(reply);
    }
    // Dropping the reply alone must not cancel: someone may still be reading the activity.
    EXPECT_FALSE(rpc.received_method("session/cancel").has_value());
    {
        auto dropped_activity = std::move(activity);
    }
    EXPECT_TRUE(rpc.wait_for_method("session/cancel").has_value());
    // The operation still runs to the agent's answer.
    EXPECT_EQ(operation_outcome(operation.outcome).error().code(), AgentClientErrorCode::Cancelled);
}

TEST(AcpPrompt, DroppingReplyAndOutcomeAbandonsTheStreamWithoutPublishing)
{
    // The agent holds its answer back for 5 s. The summary is awaited for only 3 s below, so
    // seeing it shows that the stream ended because it was dropped and not because the answer
    // came.
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})},
                     {"steps",
                      json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                                   update("s1", message_chunk("first")),
                                   {{"sleep_ms", 5000}},
                                   {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    {
        // Leaving this block destroys the whole operation, both its reply and its outcome, after
        // one chunk has been read.
        auto operation = rpc.client().prompt_operation("s1", "go", std::nullopt);
        auto first = operation.reply.next();
        ASSERT_TRUE(first && *first);
    }
    EXPECT_TRUE(rpc.log().wait_for("acp:activity:summary", std::chrono::seconds(3)).has_value());
    // No queue state may remain for the session once its stream has been abandoned.
    EXPECT_EQ(rpc.client().prompt_rpc().stream_queue().state("s1"), nullptr);
}

TEST(AcpPrompt, TracesTheStreamInOrder)
{
    // Created before the client, so it is there for every event the client traces and is destroyed
    // after it.
    core::TraceRecorder recorder;
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})},
                     {"steps",
                      json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                                   update("ts1", message_chunk("x")),
                                   {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}}})}});
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto operation = rpc.client().prompt_operation("ts1", "go", std::nullopt);
    collect(operation.reply);
    // Cleanup is the last event in the expected list and may come after the reply has ended, so
    // the list is read only once it has been seen.
    ASSERT_TRUE(recorder.wait_for("acp:stream:cleanup", std::chrono::seconds(5)).has_value());
    std::vector<std::string> names;
    for (const auto& event : recorder.events()) {
        // Flush events are left out because their number is not fixed; the last check asks for at
        // least one.
        if (event.text("agent_session_id") == "ts1" && event.name != "acp:stream:flush")
            names.push_back(event.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"acp:stream:start", "acp:stream:response:settled", "acp:stream:complete",
                                        "acp:stream:done:yield", "acp:stream:cleanup"}));
    EXPECT_EQ(recorder.first("acp:stream:complete")->text("reason"), "response");
    EXPECT_GE(recorder.count("acp:stream:flush"), 1u);
}

TEST(AcpPrompt, ASlowResponseIsLoggedWhileWaitingAndAnUnknownStopReasonEndsTheTurn)
{
    AcpRpcSettings settings;
    // A short interval lets several waiting entries pile up quickly.
    settings.prompt.waiting_log_interval = std::chrono::milliseconds(40);
    // The agent holds the prompt until it gets "test/answer". The test thus decides when the turn
    // ends, and no guess about timing is needed.
    FakeRpc rpc(json{{"rules", json::array({initialize_rule()})},
                     {"steps",
                      json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                                   {{"expect", "test/answer"}},
                                   {{"respond_to", "p"}, {"result", {{"stopReason", "paused"}}}}})}},
                settings);
    ASSERT_TRUE(rpc.client().initialize().has_value());
    auto operation = rpc.client().prompt_operation("s1", "go", std::nullopt);
    // The agent answers only when told, once two waits have been logged.
    ASSERT_TRUE(
        testing::eventually([&] { return rpc.log().entries_with_message("acp:prompt:response:waiting").size() >= 2; }));
    ASSERT_TRUE(rpc.client().components().request_client.notify("test/answer", json::object()).has_value());
    auto items = collect(operation.reply);
    // The agent sent no text, so the closing chunk stands alone.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], ReplyItem(ReplyChunkFromAgent{"", true}));
    EXPECT_TRUE(operation_outcome(operation.outcome).has_value());

    const auto waiting = rpc.log().entries_with_message("acp:prompt:response:waiting");
    ASSERT_GE(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].meta.at("sessionId"), "s1");
    EXPECT_EQ(waiting[0].meta.at("pendingPermissionCount"), 0);
    EXPECT_TRUE(waiting[0].meta.at("requestId").is_number_unsigned());
    EXPECT_TRUE(waiting[0].meta.at("activity").is_object());
    // The reason "paused" is logged as "other", yet the turn counts as completed: the outcome
    // above holds a value.
    EXPECT_EQ(rpc.log().find("acp:prompt:response:resolved")->meta.at("stopReason"), "other");
}

}  // namespace
}  // namespace talvaro::agent_client
