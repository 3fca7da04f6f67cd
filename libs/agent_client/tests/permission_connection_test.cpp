// The connection's permission requests and questions against a real agent process: the scripted
// fake agent sends "session/request_permission" and "elicitation/create" and records every line
// it receives, so the answers are checked byte for byte.

#include "agent_client/acp/detail/acp_interaction_requests.hpp"
#include "agent_client/acp/json_rpc/detail/rpc_components.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/must_happen.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvaro::agent_client::permission_connection_test {
namespace {

using namespace std::chrono_literals;
using test_support::kMustHappen;

nlohmann::json option(const char* id, const char* name, const char* kind)
{
    return {{"optionId", id}, {"name", name}, {"kind", kind}};
}

// Builds the step that makes the fake agent send one permission request. With await false the
// agent goes on without waiting for the answer, which is how the concurrency test gets many
// requests open at once.
nlohmann::json permission_step(std::int64_t id, const std::string& session, nlohmann::json tool_call, bool await = true,
                               nlohmann::json options = nullptr)
{
    // Null means that no options were given and brings in the Allow and Reject pair; an empty
    // array would be sent as it is.
    if (options.is_null())
        options =
            nlohmann::json::array({option("allow", "Allow", "allow_once"), option("reject", "Reject", "reject_once")});
    return {{"request", "session/request_permission"},
            {"id", id},
            {"await_response", await},
            {"params", {{"sessionId", session}, {"toolCall", std::move(tool_call)}, {"options", std::move(options)}}}};
}

// nlohmann copies the id into the value, so a caller may pass the c_str() of a temporary string,
// as the concurrency test does.
nlohmann::json read_call(const char* id)
{
    return {{"toolCallId", id}, {"title", "Read notes.md"}, {"kind", "read"}, {"rawInput", {{"path", "notes.md"}}}};
}

// Collects what a broker reports, with waits.
class Reports {
public:
    // The callbacks capture this, so the object must stay where it was built for as long as the
    // broker can call them. Each kind of report goes to its own list.
    explicit Reports(AgentInteractionBroker& broker)
    {
        subscriptions_.push_back(
            broker.on_pending([this](PendingPermissionRequest r) { push(pending_, std::move(r)); }));
        subscriptions_.push_back(
            broker.on_resolution([this](PermissionResolution r) { push(resolutions_, std::move(r)); }));
        subscriptions_.push_back(
            broker.questions().on_pending([this](PendingAgentQuestion q) { push(questions_, std::move(q)); }));
        subscriptions_.push_back(broker.questions().on_resolution(
            [this](AgentQuestionResolution r) { push(question_ends_, std::move(r)); }));
    }

    // In these four methods count says how long to wait, not how much to return: the whole list
    // comes back, from the first report on. To wait for a second resolution, ask for 2, even if
    // the first has been read already.
    std::vector<PendingPermissionRequest> pending(std::size_t count) { return wait(pending_, count); }
    std::vector<PermissionResolution> resolutions(std::size_t count) { return wait(resolutions_, count); }
    std::vector<PendingAgentQuestion> questions(std::size_t count) { return wait(questions_, count); }
    std::vector<AgentQuestionResolution> question_ends(std::size_t count) { return wait(question_ends_, count); }
    // Does not wait, so it suits tests that expect no report. Such a check means something only
    // after a later event has been awaited, such as the answer reaching the agent.
    std::size_t pending_count()
    {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    std::size_t question_count()
    {
        std::lock_guard lock(mutex_);
        return questions_.size();
    }

private:
    template <class T>
    void push(std::vector<T>& list, T value)
    {
        {
            // The lock is released before the notify, so a woken thread does not block on it at
            // once.
            std::lock_guard lock(mutex_);
            list.push_back(std::move(value));
        }
        // One condition variable serves all four lists, so every waiter is woken and checks its
        // own list; notify_one could wake one that waits for another list.
        changed_.notify_all();
    }

    template <class T>
    std::vector<T> wait(std::vector<T>& list, std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The predicate covers reports that came before the wait as well as spurious wake-ups. A
        // time-out is not reported here: the short list goes back and the caller's size check
        // fails instead of the test hanging.
        changed_.wait_for(lock, kMustHappen, [&] { return list.size() >= count; });
        // The copy is made while the lock is still held, so a callback cannot change the list in
        // the middle of it.
        return list;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PendingPermissionRequest> pending_;
    std::vector<PermissionResolution> resolutions_;
    std::vector<PendingAgentQuestion> questions_;
    std::vector<AgentQuestionResolution> question_ends_;
    std::vector<UnsubscribeHandle> subscriptions_;
};

// One connection to a fake agent running `steps`, with the given handlers.
class FakeAgentConnection {
public:
    FakeAgentConnection(const std::filesystem::path& dir, const std::string& name, nlohmann::json steps,
                        std::shared_ptr<const PermissionHandler> permission_handler,
                        std::shared_ptr<const QuestionHandler> question_handler, std::vector<std::string> opened,
                        std::shared_ptr<logging::MainLog> log)
        : record_(dir / (name + ".record")),
          interactions_(std::move(permission_handler), std::move(question_handler), log)
    {
        // Sessions are opened before the agent runs, since its first step may send a request at
        // once. A request for a session that was not opened on this connection is answered with a
        // cancel.
        for (auto& session : opened)
            interactions_.session_opened(std::move(session));
        const nlohmann::json scenario = {{"steps", std::move(steps)}, {"on_eof", "exit"}};
        const auto scenario_path = dir / (name + ".json");
        // The temporary stream closes at the end of this statement, so the scenario is complete on
        // disk before the process that is given its path starts.
        std::ofstream(scenario_path) << scenario.dump();
        AcpProcessOptions options{AcpProcessCommand(FAKE_ACP_AGENT_PATH, {scenario_path.string(), record_.string()}),
                                  "test/" + name,
                                  std::nullopt,
                                  {}};
        ConnectionSettings settings;
        settings.log = log;
        // Every lookup through the settings finds nothing, so the result does not hang on the
        // variables set where the tests run.
        settings.environment = [](std::string_view) { return std::optional<std::string>(); };
        components_.emplace(
            rpc_components::assemble(std::move(options), std::move(settings), interactions_.route_installer()));
        const auto started = components_->runtime->start();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and do
        // not compile in a constructor.
        EXPECT_TRUE(started.has_value());
    }

    // Stops the runtime while the members still exist, since they are destroyed only after this
    // body. A destructor has nobody to hand a failure to, so the result is dropped.
    ~FakeAgentConnection() { core::discard(components_->runtime->stop()); }

    const AcpInteractionRequests& interactions() const { return interactions_; }

    // The lines the agent has received, once at least `count` are there.
    std::vector<std::string> received(std::size_t count) const
    {
        // Polls, because the record is written by another process. At the deadline it returns
        // whatever is there, so an answer that never came shows as a difference in the caller's
        // comparison. Lines beyond count are returned too, so a surplus answer already written
        // also shows.
        const auto deadline = std::chrono::steady_clock::now() + kMustHappen;
        for (;;) {
            auto lines = read_lines();
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline)
                return lines;
            std::this_thread::sleep_for(5ms);
        }
    }

    std::vector<std::string> read_lines() const
    {
        // Opens the file afresh on each call and reads it from the start. A record that does not
        // exist yet simply gives no lines.
        std::ifstream in(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path record_;
    AcpInteractionRequests interactions_;
    // Declared after interactions_, whose route installer it is built with, so it is destroyed
    // first. It is optional because it can be built only in the constructor's body, once the
    // scenario and the settings are ready.
    std::optional<RpcComponents> components_;
};

// The handler holds its own copy of the broker, yet the tests see its requests through broker_ and
// reports_: copies of a broker share their state. mutable lets the lambda call non-const members
// on its copy.
std::shared_ptr<const PermissionHandler> to_broker(AgentInteractionBroker broker)
{
    return std::make_shared<const PermissionHandler>(
        [broker](AgentPermissionRequest request, PermissionResponder responder) mutable {
            broker.receive(std::move(request), std::move(responder));
        });
}

// Differs from to_broker only in entering through receive_workspace, the path on which the host is
// shown more options than the agent sent and a later read can be answered without asking.
std::shared_ptr<const PermissionHandler> to_broker_workspace(AgentInteractionBroker broker)
{
    return std::make_shared<const PermissionHandler>(
        [broker](AgentPermissionRequest request, PermissionResponder responder) mutable {
            broker.receive_workspace(std::move(request), std::move(responder));
        });
}

// The counterpart of to_broker for questions. The two handlers are independent: a connection may
// have this one and a null permission handler, as the question tests do.
std::shared_ptr<const QuestionHandler> questions_to_broker(AgentInteractionBroker broker)
{
    return std::make_shared<const QuestionHandler>(
        [broker](AgentQuestionRequest question, AgentQuestionResponder responder) mutable {
            broker.receive_agent_question(std::move(question), std::move(responder));
        });
}

// The order of the members matters: log_ exists before broker_ takes it, and broker_ before
// reports_ subscribes to it. A test's connection is a local variable, so its agent is stopped
// while the directory, broker and reports still exist.
class PermissionConnectionTest : public ::testing::Test {
protected:
    // The name becomes the file name of both the scenario and the record, so two connections in
    // one test need different names. Unless told otherwise, the connection has "sess-1" open.
    std::unique_ptr<FakeAgentConnection> connect(const std::string& name, nlohmann::json steps,
                                                 std::shared_ptr<const PermissionHandler> permissions,
                                                 std::shared_ptr<const QuestionHandler> questions = nullptr,
                                                 std::vector<std::string> opened = {"sess-1"})
    {
        return std::make_unique<FakeAgentConnection>(dir_.path(), name, std::move(steps), std::move(permissions),
                                                     std::move(questions), std::move(opened), log_);
    }

    test_support::TempDir dir_{"permission-connection"};
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    AgentInteractionBroker broker_{log_};
    Reports reports_{broker_};
};

// Compared byte for byte with the agent's record, so the order of the keys counts too. The id is
// part of the text, so this fits only a request sent with id 0.
constexpr const char* kSelectedAllow =
    R"({"id":0,"jsonrpc":"2.0","result":{"outcome":{"optionId":"allow","outcome":"selected"}}})";
constexpr const char* kCancelled0 = R"({"id":0,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})";

TEST_F(PermissionConnectionTest, NumericRequestReachesTheBrokerAndTheAnswerIsWrittenExactly)
{
    // Registered before the agent starts, so the context is in place when the first request
    // arrives. All five values must come back in the report below.
    broker_.register_session_context(
        "sess-1", MeetingInteractionContext{"meeting-1", "meeting-1-member-1", "Claude", "anthropic", "claude-code"});
    auto agent = connect("numeric", {permission_step(0, "sess-1", read_call("call-1"))}, to_broker(broker_));

    const auto pending = reports_.pending(1);
    ASSERT_EQ(pending.size(), 1u);
    // ordered_json keeps keys in the order they were written, so this also fixes the order of the
    // report's own fields. The broker's id joins session and request id: "sess-1" and 0 give
    // "sess-1:0".
    EXPECT_EQ(
        nlohmann::ordered_json(pending[0]).dump(),
        R"({"acpRequestId":0,"agentSessionId":"sess-1",)"
        R"("toolCall":{"toolCallId":"call-1","title":"Read notes.md","kind":"read","rawInput":{"path":"notes.md"}},)"
        R"("options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},{"optionId":"reject","name":"Reject","kind":"reject_once"}],)"
        R"("meetingId":"meeting-1","meetingMemberId":"meeting-1-member-1","agentMemberName":"Claude",)"
        R"("agentProvider":"anthropic","agentProductName":"claude-code","id":"sess-1:0","status":"pending"})");
    EXPECT_EQ(agent->interactions().pending_count("sess-1"), 1u);

    // The agent offered only "allow" and "reject". An unknown option is refused and reported as
    // failed, but the request stays open, so the valid answer further down still gets through.
    EXPECT_FALSE(broker_.submit("sess-1:0", "allow-always"));
    auto resolutions = reports_.resolutions(1);
    EXPECT_EQ(resolutions.back().status, PermissionResolutionStatus::Failed);
    EXPECT_EQ(resolutions.back().reason, "option-not-found");
    EXPECT_EQ(broker_.pending().size(), 1u);

    EXPECT_TRUE(broker_.submit("sess-1:0", "allow"));
    EXPECT_EQ(agent->received(1), (std::vector<std::string>{kSelectedAllow}));
    // The refused attempt is the first entry, so the selection is the second, at index 1.
    resolutions = reports_.resolutions(2);
    ASSERT_EQ(resolutions.size(), 2u);
    EXPECT_EQ(
        nlohmann::ordered_json(resolutions[1]).dump(),
        R"({"id":"sess-1:0","status":"selected","meetingId":"meeting-1","meetingMemberId":"meeting-1-member-1",)"
        R"("agentMemberName":"Claude","agentProvider":"anthropic","agentProductName":"claude-code","agentSessionId":"sess-1",)"
        R"("selectedOptionId":"allow","selectedOptionName":"Allow","selectedOptionKind":"allow_once","toolTitle":"Read notes.md"})");
    EXPECT_EQ(agent->interactions().pending_count("sess-1"), 0u);
    EXPECT_TRUE(log_->contains("acp:permission:waiting"));
    EXPECT_TRUE(log_->contains("acp:permission:selected"));
}

TEST_F(PermissionConnectionTest, AllowForTheSessionOnAReadAnswersTheNextReadItself)
{
    auto agent =
        connect("workspace",
                {permission_step(0, "sess-1", read_call("call-1")), permission_step(1, "sess-1", read_call("call-2"))},
                to_broker_workspace(broker_));
    const auto pending = reports_.pending(1);
    ASSERT_EQ(pending.size(), 1u);
    // The agent sent two options and the host sees four. The one at index 2 has an id that the
    // agent never offered.
    ASSERT_EQ(pending[0].options.size(), 4u);
    EXPECT_EQ(pending[0].options[2].option_id, "talvaro:allow_always");
    EXPECT_EQ(pending[0].options[2].name, "Allow workspace file reads for this session");

    EXPECT_TRUE(broker_.submit("sess-1:0", "talvaro:allow_always"));
    // The agent is not sent the added id, which it would not know: request 0 is answered with its
    // own "allow". Request 1 gets the same answer although nothing here submits one, and the count
    // below stays at one report.
    EXPECT_EQ(agent->received(2),
              (std::vector<std::string>{
                  kSelectedAllow,
                  R"({"id":1,"jsonrpc":"2.0","result":{"outcome":{"optionId":"allow","outcome":"selected"}}})"}));
    EXPECT_EQ(reports_.pending_count(), 1u);
    EXPECT_TRUE(broker_.pending().empty());
}

TEST_F(PermissionConnectionTest, GrokNoOpRequestIsCancelledWithoutReachingTheHost)
{
    broker_.register_session_context("sess-1", MeetingInteractionContext{"m", "mm", "Grok", "xai", "grok-build"});
    auto agent = connect(
        "grok", {permission_step(0, "sess-1", {{"toolCallId", "c"}, {"title", "Execute `true`"}, {"kind", "execute"}})},
        to_broker(broker_));
    // Nothing in the test answers, so the cancel is given without the host. Waiting for it first
    // gives the zero counts below their meaning: by then the request has been dealt with.
    EXPECT_EQ(agent->received(1), (std::vector<std::string>{kCancelled0}));
    EXPECT_EQ(reports_.pending_count(), 0u);
    EXPECT_TRUE(broker_.pending().empty());
    const auto warning = log_->find("permission:suppress");
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->meta["reason"], "grok-build-no-op-true");
}

TEST_F(PermissionConnectionTest, CancelSessionCancelsAtTheAgentAndReports)
{
    auto agent = connect("cancel", {permission_step(0, "sess-1", read_call("call-1"))}, to_broker(broker_));
    // The request must be open before the session is cancelled, or the cancel could come first and
    // find nothing to end.
    ASSERT_EQ(reports_.pending(1).size(), 1u);
    broker_.cancel_session("sess-1");
    EXPECT_EQ(agent->received(1), (std::vector<std::string>{kCancelled0}));
    const auto resolutions = reports_.resolutions(1);
    ASSERT_EQ(resolutions.size(), 1u);
    // No context was registered, and a resolution then leaves the meeting keys out altogether. A
    // pending question writes them as null instead, as a later test shows.
    EXPECT_EQ(nlohmann::ordered_json(resolutions[0]).dump(),
              R"({"id":"sess-1:0","status":"cancelled","agentSessionId":"sess-1","toolTitle":"Read notes.md"})");
    // The cancel has closed the request, so a late answer is refused, even with an option the
    // agent did offer.
    EXPECT_FALSE(broker_.submit("sess-1:0", "allow"));
}

TEST_F(PermissionConnectionTest, ConnectionWithoutHandlerAnswersCancelledAtOnce)
{
    // With a null handler nobody could ever answer, so the agent must get its cancel at once and
    // the request must not stay counted as pending.
    auto agent = connect("no-handler", {permission_step(0, "sess-1", read_call("call-1"))}, nullptr);
    EXPECT_EQ(agent->received(1), (std::vector<std::string>{kCancelled0}));
    EXPECT_EQ(agent->interactions().pending_count("sess-1"), 0u);
    EXPECT_TRUE(log_->contains("acp:permission:cancelled"));
}

TEST_F(PermissionConnectionTest, RequestNamingAnotherConnectionsSessionNeverReachesTheBroker)
{
    // This connection exists only to have "sess-other" open. The session named below is thus a
    // real one with a registered context, just not one of the asking connection's.
    auto other = connect("other", {}, to_broker(broker_), nullptr, {"sess-other"});
    broker_.register_session_context("sess-other",
                                     MeetingInteractionContext{"m", "other-member", "Codex", "openai", "codex"});
    // Handlers for both kinds are given, so the two cancels cannot come from the lack of a
    // handler. Only "sess-1" is open here, while both requests name "sess-other".
    auto agent = connect(
        "impostor",
        {permission_step(0, "sess-other", read_call("call-1")),
         {{"request", "elicitation/create"},
          {"id", 1},
          {"await_response", true},
          {"params", {{"mode", "form"}, {"sessionId", "sess-other"}, {"message", "?"}, {"requestedSchema", {}}}}}},
        to_broker_workspace(broker_), questions_to_broker(broker_), {"sess-1"});
    // Each kind has its own form of cancel: an outcome inside the result for a permission, an
    // action for a question.
    EXPECT_EQ(agent->received(2),
              (std::vector<std::string>{kCancelled0, R"({"id":1,"jsonrpc":"2.0","result":{"action":"cancel"}})"}));
    EXPECT_EQ(reports_.pending_count(), 0u);
    EXPECT_EQ(reports_.question_count(), 0u);
    EXPECT_TRUE(broker_.pending().empty());
    EXPECT_TRUE(broker_.pending_agent_questions().empty());
}

// Only the id and the mode vary. As the next test shows, "form" is put to the host while "url" is
// answered with a cancel.
nlohmann::json question_step(std::int64_t id, const char* mode)
{
    return {{"request", "elicitation/create"},
            {"id", id},
            {"await_response", true},
            {"params",
             {{"mode", mode},
              {"sessionId", "sess-1"},
              {"message", "Which branch?"},
              {"requestedSchema", {{"type", "object"}, {"properties", {{"branch", {{"type", "string"}}}}}}}}}};
}

TEST_F(PermissionConnectionTest, QuestionsAreAcceptedDeclinedOrCancelledWhenUnusable)
{
    broker_.register_session_context("sess-1",
                                     MeetingInteractionContext{"meeting-1", "member-1", "Codex", "openai", "codex"});
    auto agent = connect("questions", {question_step(0, "url"), question_step(1, "form"), question_step(2, "form")},
                         nullptr, questions_to_broker(broker_));

    // Request 0 has the mode "url" and never becomes a question, so the first one reported is
    // "sess-1:1".
    auto questions = reports_.questions(1);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(nlohmann::ordered_json(questions[0]).dump(),
              R"({"id":"sess-1:1","agentSessionId":"sess-1","message":"Which branch?",)"
              R"("requestedSchema":{"properties":{"branch":{"type":"string"}},"type":"object"},)"
              R"("meetingId":"meeting-1","meetingMemberId":"member-1","agentMemberName":"Codex"})");
    EXPECT_TRUE(broker_.answer_agent_question("sess-1:1", AgentQuestionAction::Accept, {{"branch", "main"}}));
    // The first answer closed the question, so the same answer again returns false, and the
    // agent's record below holds a single line for id 1.
    EXPECT_FALSE(broker_.answer_agent_question("sess-1:1", AgentQuestionAction::Accept, {{"branch", "main"}}));
    EXPECT_EQ(nlohmann::ordered_json(reports_.question_ends(1).at(0)).dump(), R"({"id":"sess-1:1"})");

    // The agent waits for each answer before its next step, so the second question can arrive only
    // after the first has been answered.
    questions = reports_.questions(2);
    ASSERT_EQ(questions.size(), 2u);
    // Content given with a decline is dropped: the line expected for id 2 has the action and
    // nothing else.
    EXPECT_TRUE(broker_.answer_agent_question("sess-1:2", AgentQuestionAction::Decline, {{"branch", "dev"}}));

    EXPECT_EQ(agent->received(3),
              (std::vector<std::string>{
                  R"({"id":0,"jsonrpc":"2.0","result":{"action":"cancel"}})",
                  R"({"id":1,"jsonrpc":"2.0","result":{"action":"accept","content":{"branch":"main"}}})",
                  R"({"id":2,"jsonrpc":"2.0","result":{"action":"decline"}})"}));
    EXPECT_EQ(reports_.question_ends(2).size(), 2u);
}

TEST_F(PermissionConnectionTest, QuestionWithoutContextWritesNullContextKeys)
{
    auto agent = connect("question-no-context", {question_step(5, "form")}, nullptr, questions_to_broker(broker_));
    const auto questions = reports_.questions(1);
    ASSERT_EQ(questions.size(), 1u);
    const auto text = nlohmann::ordered_json(questions[0]).dump();
    // The closing brace in the searched text also fixes these three as the last keys of the
    // object.
    EXPECT_NE(text.find(R"("meetingId":null,"meetingMemberId":null,"agentMemberName":null})"), std::string::npos)
        << text;
    // cancel_session ends open questions as well as permission requests. The agent gets the action
    // "cancel", and the end is reported to the host.
    broker_.cancel_session("sess-1");
    EXPECT_EQ(agent->received(1),
              (std::vector<std::string>{R"({"id":5,"jsonrpc":"2.0","result":{"action":"cancel"}})"}));
    EXPECT_EQ(reports_.question_ends(1).size(), 1u);
}

// The agent sends many requests at once, without waiting; several threads answer them, each
// request also receiving duplicate and wrong answers. Every request is answered exactly once.
TEST_F(PermissionConnectionTest, ManyConcurrentRequestsAreEachAnsweredExactlyOnce)
{
    constexpr int kRequests = 120;
    nlohmann::json steps = nlohmann::json::array();
    // Odd ids go to "sess-1" and even ones to "sess-2". The ids run from 0 to 119 across both
    // sessions, so an id alone tells the answers apart later.
    for (int i = 0; i < kRequests; ++i)
        steps.push_back(
            permission_step(i, i % 2 ? "sess-1" : "sess-2", read_call(("call-" + std::to_string(i)).c_str()), false));
    // The waits are added after all the sends, so no wait stands between two requests.
    for (int i = 0; i < kRequests; ++i)
        steps.push_back({{"await_response", i}});
    auto agent = connect("race", steps, to_broker(broker_), nullptr, {"sess-1", "sess-2"});

    std::atomic<int> accepted = 0;
    std::vector<std::jthread> answerers;
    for (int t = 0; t < 4; ++t) {
        answerers.emplace_back([&, t] {
            const auto deadline = std::chrono::steady_clock::now() + kMustHappen;
            // The deadline keeps a lost request from hanging the test: the loop ends and the count
            // below falls short of 120.
            while (accepted < kRequests && std::chrono::steady_clock::now() < deadline) {
                // All four threads go through the same open requests and race for each one.
                // accepted counts the submits that returned true, so a request accepted twice
                // would push it past 120.
                for (const auto& request : broker_.pending()) {
                    // The wrong option must be refused without closing the request, or the valid
                    // answer that follows would find nothing to answer.
                    broker_.submit(request.id, "wrong");
                    if (broker_.submit(request.id, t % 2 ? "allow" : "reject"))
                        ++accepted;
                }
                std::this_thread::yield();
            }
        });
    }
    // Destroying a jthread joins it, so the count is final when it is read.
    answerers.clear();
    EXPECT_EQ(accepted.load(), kRequests);

    const auto lines = agent->received(kRequests);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRequests));
    std::set<std::int64_t> ids;
    for (const auto& line : lines) {
        const auto answer = nlohmann::json::parse(line);
        EXPECT_EQ(answer["result"]["outcome"]["outcome"], "selected") << line;
        ids.insert(answer["id"].get<std::int64_t>());
    }
    // The set drops repeated ids, so 120 lines with 120 different ids mean one answer for each
    // request.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRequests));
    // received returns as soon as 120 lines are there. The pause gives a surplus answer time to
    // arrive before the lines are counted again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(agent->read_lines().size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
}  // namespace talvaro::agent_client::permission_connection_test
