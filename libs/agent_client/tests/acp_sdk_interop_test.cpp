// Drives the ACP agent written with the public SDK (tests/fixtures/acp_sdk_agent) through a whole
// prompt. The SDK validates every message the client sends, so a wrong member name fails here.

#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"
#include "agent_client/agent_operation.hpp"
#include "core/task_runner.hpp"
#include "fake_agent_support.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "prompt_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace talvaro::agent_client {
namespace {

using nlohmann::json;

// Returns the first match in PATH order, or nothing if PATH is unset or no directory has an
// executable of that name.
std::optional<std::filesystem::path> find_on_path(std::string_view program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // "/a::/b" yields an empty entry between its two directories. POSIX reads it as the
        // current directory; here it is skipped, so the result does not depend on where the test
        // runs.
        if (dir.empty())
            continue;
        auto candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

const std::filesystem::path kAgentDir = std::filesystem::path(TALVARO_SOURCE_DIR) / "tests/fixtures/acp_sdk_agent";

// Keeps the Host side's permission requests with their responders.
class HostPermissions {
public:
    // The handler keeps a raw this, so this object must outlive the client that holds the handler.
    // In the fixture host_ is declared before client_ and is therefore destroyed after it.
    std::shared_ptr<const PermissionHandler> handler()
    {
        return std::make_shared<const PermissionHandler>(
            [this](AgentPermissionRequest request, PermissionResponder responder) {
                // Both vectors grow under one lock, so index i names the same request in each, and
                // a count() of 1 means that responder(0) is there as well.
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
                responders_.push_back(std::move(responder));
            });
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // Returns a copy, since a reference would be read outside the lock while a push_back may move
    // the elements. An index past the end throws std::out_of_range.
    AgentPermissionRequest request(std::size_t i) const
    {
        std::lock_guard lock(mutex_);
        return requests_.at(i);
    }
    PermissionResponder responder(std::size_t i) const
    {
        std::lock_guard lock(mutex_);
        return responders_.at(i);
    }

private:
    mutable std::mutex mutex_;
    std::vector<AgentPermissionRequest> requests_;
    std::vector<PermissionResponder> responders_;
};

class SdkAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto node = find_on_path("node");
        ASSERT_TRUE(node.has_value()) << "node is not on PATH";
        ASSERT_TRUE(std::filesystem::exists(kAgentDir / "node_modules/@agentclientprotocol/sdk/package.json"))
            << "the SDK agent's packages are not installed: run scripts/setup";
        // The agent gets only PATH and, if set, HOME. PATH cannot be null here, because
        // find_on_path() has just found node through it.
        std::map<std::string, std::string> environment{{"PATH", std::getenv("PATH")}};
        if (const char* home = std::getenv("HOME"))
            environment.emplace("HOME", home);
        AcpProcessOptions options{
            AcpProcessCommand(node->string(), {(kAgentDir / "agent.mjs").string(), record_path().string()}),
            "sdk-agent/acp", kAgentDir, std::move(environment)};
        client_ = AcpJsonRpcClient::create(
            std::move(options), AcpInteractionRequests(host_.handler(), nullptr, log_),
            ConnectionSettings{log_, [](std::string_view) { return std::nullopt; }, std::chrono::seconds(20), tasks_});
    }
    void TearDown() override
    {
        // client_ is null when SetUp() gave up early, for instance without node, and TearDown()
        // still runs then.
        if (client_)
            core::discard(client_->stop());
    }

    std::filesystem::path record_path() const { return dir_.path() / "agent-record.jsonl"; }
    // Gathers the params the agent recorded for one method, in file order.
    std::vector<json> recorded(std::string_view method) const
    {
        std::vector<json> found;
        std::istringstream lines(testing::read_file(record_path()));
        for (std::string line; std::getline(lines, line);) {
            // The false turns exceptions off: a line that does not parse, such as one still being
            // written, comes back as discarded and is skipped.
            auto value = json::parse(line, nullptr, false);
            if (!value.is_discarded() && value.value("method", std::string()) == method)
                found.push_back(value["params"]);
        }
        return found;
    }

    // Initializes first, then opens a session in the scratch directory. It uses EXPECT because
    // gtest's ASSERT macros return without a value and so cannot stand in a function that returns
    // a string; on failure it returns an empty id.
    std::string open_session()
    {
        auto initialized = client_->initialize();
        EXPECT_TRUE(initialized.has_value()) << initialized.error().message();
        AcpNewSessionOptions options;
        options.working_directory = dir_.path();
        options.instructions = "Be brief.";
        options.instruction_mode = InstructionMode::Append;
        auto id = client_->new_session(options);
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or("");
    }

    // The connection's runner, first so that it goes last: its tasks end before it.
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    testing::TempDir dir_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    HostPermissions host_;
    // Last member, so it is destroyed first, while the log, the permission store and the directory
    // it works with still exist.
    std::shared_ptr<AcpJsonRpcClient> client_;
};

domain::AgentType agent_with_product()
{
    domain::AgentType type;
    type.product = domain::AgentProduct{};
    return type;
}

// Takes count chunks and leaves the rest in the stream, or returns fewer if it ends early. Reading
// to the end would not do in the test below, where the turn stays open at the permission question
// until it is cancelled.
std::vector<ActivityChunkFromAgent> take_activity(ActivityStream& stream, std::size_t count)
{
    std::vector<ActivityChunkFromAgent> chunks;
    while (chunks.size() < count) {
        auto chunk = stream.next();
        if (!chunk)
            break;
        chunks.push_back(std::move(*chunk));
    }
    return chunks;
}

const ActivityChunkFromAgent kThought{ActivityChunkFromAgent::Thought{"Reading the notes first"}};
// The literal is split before the 4 because a hex escape takes in every hex digit that follows;
// written together, \x93 and 4 would become one escape.
const ActivityChunkFromAgent kReadPending{ActivityChunkFromAgent::ToolCall{"call-1", "Read notes", "read", "pending",
                                                                           "/tmp/notes.txt (lines 3\xE2\x80\x93"
                                                                           "4)",
                                                                           std::nullopt}};
// Same call id as the pending chunk, so this is the second state of one tool call, now with its
// output.
const ActivityChunkFromAgent kReadCompleted{ActivityChunkFromAgent::ToolCall{"call-1", "Read notes", "read",
                                                                             "completed",
                                                                             "/tmp/notes.txt (lines 3\xE2\x80\x93"
                                                                             "4)",
                                                                             "line three\nline four"}};

TEST_F(SdkAgent, PromptStreamsActivityAsksPermissionAndHonoursCancel)
{
    const auto session = open_session();
    ASSERT_EQ(session, "sdk-session-1");

    auto [sender, activity] = activity_channel::activity_channel(agent_with_product());
    auto operation = client_->prompt_operation(session, "Summarise the notes", std::move(sender));

    EXPECT_EQ(take_activity(activity, 3),
              (std::vector<ActivityChunkFromAgent>{kThought, kReadPending, kReadCompleted}));
    // The question arrives on another thread, so it is polled. It stays unanswered on purpose: the
    // cancel below must meet an open permission request.
    ASSERT_TRUE(testing::eventually([&] { return host_.count() == 1; }));
    const auto request = host_.request(0);
    EXPECT_EQ(request.session_id, session);
    EXPECT_EQ(request.tool_call.tool_call_id, "call-2");
    EXPECT_EQ(request.options.size(), 2u);
    EXPECT_EQ(client_->prompt_rpc().interactions().pending_count(session), 1u);

    ASSERT_TRUE(client_->cancel(session).has_value());

    auto items = prompt_testing::collect(operation.reply);
    std::string text;
    // i + 1 < size() leaves out the last item and is also right for an empty list, where size() -
    // 1 would wrap around to a huge number.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        ASSERT_TRUE(items[i].has_value());
        text += items[i]->delta;
    }
    EXPECT_EQ(text, "Hello from the SDK");
    ASSERT_FALSE(items.empty());
    // The reply ends with its normal empty closing chunk even after a cancel; the interruption is
    // reported in the outcome alone.
    EXPECT_EQ(items.back(), ReplyItem(ReplyChunkFromAgent{"", true}));
    EXPECT_EQ(operation_outcome(operation.outcome).error(),
              AgentClientError(AgentClientErrorCode::Cancelled, "Stream interrupted"));
    EXPECT_TRUE(prompt_testing::collect(activity).empty());

    const auto cancels = recorded("session/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0], (json{{"sessionId", session}}));
    // The host did not answer, so this reply to the agent was given on its behalf when the session
    // was cancelled.
    const auto answers = recorded("permission-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (json{{"outcome", {{"outcome", "cancelled"}}}}));

    const auto opened = recorded("session/new");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].at("cwd"), dir_.path().string());
    // The instructions passed with InstructionMode::Append arrive under the append member of the
    // system prompt.
    EXPECT_EQ(opened[0].at("/_meta/systemPrompt/append"_json_pointer), "Be brief.");
    const auto prompts = recorded("session/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].at("prompt"), json::parse(R"([{"type":"text","text":"Summarise the notes"}])"));
}

TEST_F(SdkAgent, ASelectedPermissionLetsTheTurnEnd)
{
    const auto session = open_session();
    // No activity sender is passed, so the turn has to run on the reply stream alone.
    auto operation = client_->prompt_operation(session, "Go on", std::nullopt);
    ASSERT_TRUE(testing::eventually([&] { return host_.count() == 1; }));
    host_.responder(0).select("allow");

    auto items = prompt_testing::collect(operation.reply);
    std::vector<std::string> deltas;
    for (const auto& item : items) {
        ASSERT_TRUE(item.has_value()) << item.error().message();
        deltas.push_back(item->delta);
    }
    // The third delta comes after the permission answer, so it shows that the turn went on; the
    // empty one closes the reply.
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hello ", "from the SDK", "\n\nDone.", ""}));
    EXPECT_TRUE(operation_outcome(operation.outcome).has_value());
    const auto answers = recorded("permission-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (json{{"outcome", {{"optionId", "allow"}, {"outcome", "selected"}}}}));
}

TEST_F(SdkAgent, RefusesParamsWithAWrongMemberName)
{
    ASSERT_TRUE(client_->initialize().has_value());
    // Goes through the request client directly to send params new_session() would not build:
    // workingDirectory stands where cwd belongs.
    auto refused = client_->components().request_client.request(
        "session/new", {{"_meta", json::object()}, {"workingDirectory", "/tmp"}, {"mcpServers", json::array()}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("Invalid params"), std::string::npos) << refused.error().message();
    // The refusal must come from the SDK's validation, before the agent's own handler runs and
    // records the call.
    EXPECT_TRUE(recorded("session/new").empty());
}

}  // namespace
}  // namespace talvaro::agent_client
