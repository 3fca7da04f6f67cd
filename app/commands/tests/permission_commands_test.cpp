/*
 * Runs the permission and question commands against a real interaction broker. Requests enter
 * through the broker with responders that write down what they are told; listeners turn them into
 * events in the recording sink, and the invoked commands list or answer them. The tests compare
 * these outputs with each other: the command's answer, the events, the responder calls and the log
 * lines. Requests are addressed by session id and number joined by a colon, so number 7 in session
 * s1 is "s1:7".
 */
#include "commands/events.hpp"
#include "commands/permission_request.hpp"
#include "commands/testing/command_harness.hpp"
#include "commands/testing/recording_event_sink.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace talvaro::commands {
namespace {

using agent_client::AcpRequestId;
using agent_client::AgentQuestionAction;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using testing::invoke;

class PermissionCommandsTest : public ::testing::Test {
protected:
    // The body runs after the default initialisers of the members, so the sink, broker, log and
    // dispatcher already exist. Both states must be connected before the commands are bound,
    // because the binding is given the two pointers.
    PermissionCommandsTest()
    {
        const EventEmitter events(sink_);
        permissions_ = std::make_shared<PermissionRequestCommandState>(PermissionRequestCommandState::connect(
            broker_, permission_request_listener(events), permission_resolution_listener(events)));
        questions_ = std::make_shared<AgentQuestionCommandState>(connect_agent_questions(events, broker_));
        bind_permission_commands(dispatcher_, permissions_, questions_, log_);
    }

    // Leaves a permission request with the options allow and reject pending in the broker.
    // Choosing one appends a line such as "select allow" to answers_; the second callback does
    // nothing.
    void receive_read_request(int id)
    {
        broker_->receive(agent_client::AgentPermissionRequest{"s1",
                                                              AcpRequestId::number(id),
                                                              {.tool_call_id = "call", .title = "Read a.txt"},
                                                              {{"allow", "Allow", "allow_once"},
                                                               {"reject", "Reject", "reject_once"}}},
                         agent_client::PermissionResponder(
                             [this](std::string option) {
                                 std::lock_guard lock(mutex_);
                                 answers_.push_back("select " + option);
                             },
                             [] {}));
    }

    // Records the action's wire word followed by the content as JSON text, for example "accept
    // null". That keeps a JSON null visible in the answers.
    void receive_question(int id)
    {
        broker_->receive_agent_question({"s1", "Which?", AcpRequestId::number(id), json::object()},
                                        agent_client::AgentQuestionResponder(
                                            [this](AgentQuestionAction action, json content) {
                                                std::lock_guard lock(mutex_);
                                                answers_.push_back(std::string(to_wire(action)) + " " + content.dump());
                                            },
                                            [] {}));
    }

    std::vector<std::string> answers() const
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }

    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<testing::RecordingEventSink> sink_ = std::make_shared<testing::RecordingEventSink>();
    // Declared after log_, which its initialiser uses; moving it above would pass on a pointer
    // that is not yet built.
    std::shared_ptr<agent_client::AgentInteractionBroker> broker_ =
        std::make_shared<agent_client::AgentInteractionBroker>(log_);
    std::shared_ptr<PermissionRequestCommandState> permissions_;
    std::shared_ptr<AgentQuestionCommandState> questions_;
    core::TaskRunner runner_;
    CommandDispatcher dispatcher_{runner_};
    // Mutable so that the const answers() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
};

// The event and the list must show a request in the same form. The event payload is the request
// itself, with no "payload" key wrapped around it.
TEST_F(PermissionCommandsTest, RequestEventIsThePendingRequestItselfAndTheListMatchesIt)
{
    receive_read_request(7);
    const auto events = sink_->events_named("permission-request-event");
    ASSERT_EQ(events.size(), 1u);
    const auto listed = invoke(dispatcher_, "pending_permissions", json::object());
    ASSERT_TRUE(listed.resolved);
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(events[0].payload, listed.value[0]);
    EXPECT_EQ(events[0].payload["id"], "s1:7");
    EXPECT_FALSE(events[0].payload.contains("payload"));
}

// An id that is not pending is a regular answer, not a command error: the call resolves with
// false, and the log says accepted false but commandFailed false. The interface still gets a
// resolution event, so it can drop a request it shows under that id.
TEST_F(PermissionCommandsTest, UnknownRequestIdAnswersFalseLogsBothLinesAndEmitsTheFailedResolution)
{
    const auto answer =
        invoke(dispatcher_, "respond_to_permission", json{{"requestId", "nope"}, {"optionId", "allow"}});
    ASSERT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value, false);

    const auto entries = log_->entries();
    std::vector<std::string> messages;
    for (const auto& entry : entries)
        messages.push_back(entry.message);
    ASSERT_EQ(messages, (std::vector<std::string>{"permission:response:received", "permission:response:completed"}));
    EXPECT_EQ(entries[0].level, logging::LogLevel::Info);
    // The first line carries no metadata, so neither the request id nor the chosen option appears
    // in it.
    EXPECT_EQ(entries[0].meta, json::object());
    EXPECT_EQ(entries[1].meta, (json{{"accepted", false}, {"commandFailed", false}}));

    const auto resolutions = sink_->events_named("permission-resolution-event");
    ASSERT_EQ(resolutions.size(), 1u);
    EXPECT_EQ(resolutions[0].payload["id"], "nope");
    EXPECT_EQ(resolutions[0].payload["status"], "failed");
    EXPECT_EQ(resolutions[0].payload["reason"], "request-not-pending");
}

// The first answer removes the request from the pending ones. The second therefore gives false and
// must not reach the responder again, which is why a single "select allow" is expected.
TEST_F(PermissionCommandsTest, AnsweringTheSameRequestTwiceIsTrueThenFalse)
{
    receive_read_request(3);
    const json arguments{{"requestId", "s1:3"}, {"optionId", "allow"}};
    EXPECT_EQ(invoke(dispatcher_, "respond_to_permission", arguments).value, true);
    EXPECT_EQ(invoke(dispatcher_, "respond_to_permission", arguments).value, false);
    EXPECT_EQ(answers(), (std::vector<std::string>{"select allow"}));
    // Both calls write a completed line; index 0 is that of the first, accepted answer.
    EXPECT_EQ(log_->entries_with_message("permission:response:completed")[0].meta["accepted"], true);
}

TEST_F(PermissionCommandsTest, UndecodableArgumentsWriteNeitherLogLine)
{
    // The requestId is missing, so decoding fails before the command's own code runs, and with it
    // the first log line.
    const auto answer = invoke(dispatcher_, "respond_to_permission", json{{"optionId", "allow"}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(log_->entries().empty());
}

// The content is handed to the responder as it came: null stays null, and an object is passed on
// even with decline. The third call addresses s1:6 again, which was already answered, so it gives
// false and adds neither a responder call nor a resolution event.
TEST_F(PermissionCommandsTest, QuestionContentIsPassedOnUnchangedNullIncluded)
{
    receive_question(5);
    receive_question(6);
    ASSERT_EQ(sink_->events_named("agent-question-event").size(), 2u);
    EXPECT_EQ(invoke(dispatcher_, "answer_agent_question",
                     json{{"requestId", "s1:5"}, {"action", "accept"}, {"content", nullptr}})
                  .value,
              true);
    EXPECT_EQ(invoke(dispatcher_, "answer_agent_question",
                     json{{"requestId", "s1:6"}, {"action", "decline"}, {"content", {{"a", 1}}}})
                  .value,
              true);
    EXPECT_EQ(
        invoke(dispatcher_, "answer_agent_question", json{{"requestId", "s1:6"}, {"action", "accept"}, {"content", 1}})
            .value,
        false);
    EXPECT_EQ(answers(), (std::vector<std::string>{"accept null", R"(decline {"a":1})"}));
    const auto resolved = sink_->events_named("agent-question-resolution-event");
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0].payload, (ordered_json{{"id", "s1:5"}}));
}

TEST_F(PermissionCommandsTest, FailedEmitsAreIgnoredWithoutALogLineAndLeaveRequestsPending)
{
    // The sink keeps refusing until the end of the test. The last answer must therefore be
    // accepted even though its own resolution event cannot be delivered either.
    sink_->set_failing(true);
    receive_question(9);
    receive_read_request(10);
    // One refused event for the question and one for the permission request. Both requests must be
    // listed afterwards all the same.
    EXPECT_EQ(sink_->refused(), 2u);
    EXPECT_TRUE(log_->entries().empty());
    EXPECT_EQ(invoke(dispatcher_, "pending_agent_questions", json::object()).value.size(), 1u);
    EXPECT_EQ(invoke(dispatcher_, "pending_permissions", json::object()).value.size(), 1u);
    EXPECT_EQ(invoke(dispatcher_, "answer_agent_question",
                     json{{"requestId", "s1:9"}, {"action", "accept"}, {"content", "yes"}})
                  .value,
              true);
}

// The permission state is default constructed and so connected to no broker, while the questions
// are connected as usual. Both permission commands reject with the same message.
TEST(PermissionCommandsWithoutService, AnswerThatPermissionRequestsAreUnavailable)
{
    auto log = std::make_shared<logging::CapturingMainLog>();
    auto broker = std::make_shared<agent_client::AgentInteractionBroker>(log);
    auto sink = std::make_shared<testing::RecordingEventSink>();
    auto questions = std::make_shared<AgentQuestionCommandState>(connect_agent_questions(EventEmitter(sink), broker));
    core::TaskRunner runner;
    CommandDispatcher dispatcher(runner);
    bind_permission_commands(dispatcher, std::make_shared<PermissionRequestCommandState>(), questions, log);

    const ordered_json unavailable{{"message", "Permission requests are unavailable."}};
    const auto listed = invoke(dispatcher, "pending_permissions", json::object());
    EXPECT_FALSE(listed.resolved);
    EXPECT_EQ(listed.value, unavailable);
    const auto responded = invoke(dispatcher, "respond_to_permission", json{{"requestId", "r"}, {"optionId", "o"}});
    EXPECT_FALSE(responded.resolved);
    EXPECT_EQ(responded.value, unavailable);
    const auto lines = log->entries();
    // Two commands ran but just two lines exist, both from respond_to_permission: listing writes
    // none. Here commandFailed is true, unlike the answer to an unknown id, because the command
    // itself was rejected.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "permission:response:received");
    EXPECT_EQ(lines[1].meta, (json{{"accepted", false}, {"commandFailed", true}}));
}

// The time of the decision is passed in by the caller, so the test can expect it exactly. The
// status enum becomes its wire word, Failed giving "failed", and the other compared fields are
// taken over unchanged.
TEST(PermissionOutcomeRecord, CarriesTheResolutionsFieldsAndItsStatusWord)
{
    agent_client::PermissionResolution resolution;
    resolution.id = "s1:4";
    resolution.status = agent_client::PermissionResolutionStatus::Failed;
    resolution.meeting_id = "m1";
    resolution.agent_member_name = "Codex";
    resolution.tool_title = "Run ls";
    resolution.reason = "request-not-pending";
    const auto outcome = permission_outcome(resolution, "2026-12-31T10:00:00.000Z");
    EXPECT_EQ(outcome.decided_at, "2026-12-31T10:00:00.000Z");
    EXPECT_EQ(outcome.meeting_id, "m1");
    EXPECT_EQ(outcome.agent_member_name, "Codex");
    EXPECT_EQ(outcome.tool_title, "Run ls");
    EXPECT_EQ(outcome.reason, "request-not-pending");
    EXPECT_EQ(outcome.status, "failed");
}

}  // namespace
}  // namespace talvaro::commands
