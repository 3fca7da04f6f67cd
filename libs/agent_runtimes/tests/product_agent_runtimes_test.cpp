/*
 * Runs AcpAgentClient on the real ProductAgentRuntimes, with a fake agent process at the other
 * end, to check launch preparation, refused launches and permission answers for Claude Code, Codex
 * and Grok Build. A test writes a scenario, builds a client, starts it and, where permissions
 * matter, sends a prompt. The fake agent plays the steps in scenario.json and records incoming
 * messages in received.jsonl. Requests that a product's handler does not settle wait in the
 * fixture's broker until the test submits an option. The scenario must therefore be written before
 * start, and the recorded answers are read after stop.
 */
#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_runtimes/codex/detail/sha256.hpp"
#include "agent_runtimes/product_agent_runtimes.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/eventually.hpp"
#include "support/fake_agent_scenario.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent_client::AcpAgentClient;
using agent_client::AcpAgentClientOptions;
using agent_client::AcpProcessCommand;
using domain::AgentProductName;
using nlohmann::json;
namespace fake_agent = test_support::fake_agent;

// Builds one scenario step in which the agent asks the client for permission. The id serves twice,
// as the request id and in the tool call id: 1 gives "t1", and the broker knows the request as
// "s1:1".
json permission_request(int id, json kind, json raw_input, json locations = nullptr)
{
    json tool_call = {{"toolCallId", "t" + std::to_string(id)},
                      {"title", "Tool"},
                      {"kind", std::move(kind)},
                      {"rawInput", std::move(raw_input)}};
    // A null default leaves the key out altogether. The Claude and Codex cases carry their path in
    // rawInput, while the Grok case uses locations.
    if (!locations.is_null())
        tool_call["locations"] = std::move(locations);
    return {{"request", "session/request_permission"},
            {"id", id},
            {"params",
             {{"sessionId", "s1"},
              {"toolCall", std::move(tool_call)},
              {"options",
               json::array({{{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}},
                            {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}})}}}};
}

// A client of each product on the real runtimes, with the fake agent behind an adapter script:
// the product's own launch checks and preparation run, and its own permission handler answers.
class ProductAgentRuntimesTest : public ::testing::Test {
protected:
    ProductAgentRuntimesTest()
    {
        // The path helpers below derive from root_, so it must be set first. Resolving symbolic
        // links keeps these paths comparable with the ones in error messages.
        root_ = fs::canonical(dir_.path());
        fs::create_directories(workspace());
        fs::create_directories(root_ / "launch");
        fs::create_directories(root_ / "agent-runtimes/claude/config");
        fs::create_directories(root_ / "agent-runtimes/codex/home");
        // With exec the fake agent takes the place of the shell and inherits its input and output,
        // so the client talks to it directly. Its arguments are the scenario to play and the file
        // for received messages.
        test_support::write_file(adapter(),
                                 "exec '" + std::string(FAKE_ACP_AGENT_PATH) + "' '" +
                                     (root_ / "launch/scenario.json").string() + "' '" +
                                     (root_ / "launch/received.jsonl").string() + "'\n");
        ProductAgentRuntimeSettings settings;
        // Taken from the script just written, so the Codex launch check accepts it. A test that
        // rewrites the script afterwards no longer matches this digest.
        settings.codex_adapter_digest = codex::detail::sha256_hex(test_support::read_file(adapter()));
        // This path and the managed settings file lie under the temporary root, where neither
        // exists yet, so configuration installed on the machine does not decide the result.
        settings.codex_system_paths.config_file = root_ / "etc/codex/config.toml";
        settings.claude_managed_settings.managed_settings_file = managed_settings_file();
        settings.log = log_;
        runtime_ = std::make_shared<ProductAgentRuntimes>(std::move(settings));
    }

    fs::path workspace() const { return root_ / "agent-workspaces/w"; }
    fs::path adapter() const { return root_ / "launch/adapter.sh"; }
    fs::path managed_settings_file() const { return root_ / "etc/claude-code/managed-settings.json"; }

    // The mode must be the one passed to client(), since the session rules are built for it. The
    // stream is a temporary, so the file is flushed and closed when the statement ends, before a
    // client can launch the agent.
    void scenario(const std::string& mode, json steps)
    {
        const json rules = fake_agent::session_rules(mode);
        std::ofstream(root_ / "launch/scenario.json") << json{{"rules", rules}, {"steps", std::move(steps)}}.dump();
    }

    // Builds a client without starting it. `command` replaces the adapter script, which lets a
    // test name a program that does not exist.
    std::shared_ptr<AcpAgentClient> client(AgentProductName product, const std::string& mode,
                                           std::optional<AcpProcessCommand> command = std::nullopt)
    {
        AcpAgentClientOptions options;
        options.working_directory = workspace();
        options.adapter_command = command ? *command : AcpProcessCommand("/bin/sh", {adapter().string()});
        options.session_mode_id = mode;
        // Grok Build gets a runtime directory of its own, where the session folder tests look; the
        // other two products share one here. It is created now, so those tests can list it once
        // client() has returned.
        const fs::path runtime_directory =
            root_ / (product == AgentProductName::GrokBuild ? "agent-runtimes/grok-build" : "agent-runtimes/claude");
        fs::create_directories(runtime_directory / "home");
        options.sandbox_policy = agent_client::AgentSandboxPolicy(root_, workspace(), runtime_directory);
        options.interaction_broker = broker_;
        switch (product) {
        case AgentProductName::ClaudeCode:
            options.environment["CLAUDE_CONFIG_DIR"] = (root_ / "agent-runtimes/claude/config").string();
            break;
        case AgentProductName::Codex:
            options.environment["CODEX_HOME"] = (root_ / "agent-runtimes/codex/home").string();
            break;
        case AgentProductName::GrokBuild:
            options.environment["GROK_HOME"] = (runtime_directory / "home").string();
            break;
        }
        options.runtime = runtime_;
        options.log = log_;
        options.task_runner = tasks_;
        // Bounds how long a test hangs if the fake agent leaves a request unanswered.
        options.connection_settings.request_timeout = 20s;
        domain::AgentType type;
        type.product = domain::AgentProduct{product, std::nullopt};
        return std::make_shared<AcpAgentClient>(type, std::move(options));
    }

    std::vector<json> received() const
    {
        std::vector<json> messages;
        std::istringstream lines(test_support::read_file(root_ / "launch/received.jsonl"));
        for (std::string line; std::getline(lines, line);)
            messages.push_back(json::parse(line));
        return messages;
    }
    // Finds the client's response to the agent's request `id`. A message with a "method" is a
    // request or notification from the client, whose own ids may also be 0 or 1, so it is skipped.
    // The default of -1 keeps messages without an id from matching.
    std::optional<json> answer(int id) const
    {
        for (const auto& message : received())
            if (!message.contains("method") && message.value("id", -1) == id)
                return message;
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the task runner outlives the runtimes, the broker
    // and the log.
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    test_support::TempDir dir_;
    fs::path root_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    // Built from log_, which must be declared before it. The client receives this broker, and
    // tests read and answer pending requests through it.
    agent_client::AgentInteractionBroker broker_{log_};
    std::shared_ptr<ProductAgentRuntimes> runtime_;
};

TEST_F(ProductAgentRuntimesTest, EachProductsHandlerCancelsWhatLiesOutsideAndBringsTheRestToTheHost)
{
    struct Case {
        AgentProductName product;
        std::string mode;
        json kind;
        // A function, because the paths are known only inside the loop and the two products
        // describe a file differently.
        std::function<json(const std::string& path)> raw_input;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, "acceptEdits", "read",
         [](const std::string& path) {
             return json{{"file_path", path}};
         }},
        {AgentProductName::Codex, "agent", "edit",
         [](const std::string& path) {
             // Codex lists its changes in an array, here with one added file.
             return json{{"talvaroFileChanges", json::array({{{"path", path}, {"kind", {{"type", "add"}}}}})}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both cases use ids 0 and 1, so a leftover file could let answer() find the previous
        // case's replies. Removing a file that does not exist is not an error, which covers the
        // first pass.
        fs::remove(root_ / "launch/received.jsonl");
        const std::string inside = (workspace() / "notes.md").string();
        // Under the test root but beside the workspace, so it is outside for the handler. Neither
        // file is created; the requests just name them.
        const std::string outside = (root_ / "elsewhere/notes.md").string();
        // The prompt's id is saved as "p" so its reply can come last. Waiting for answer 0 before
        // sending request 1 fixes the order: if the handler passed request 0 to the host, the
        // scenario would stop there and the check on the pending request would see the outside
        // path.
        scenario(
            c.mode,
            json::array({
                {{"expect", "session/prompt"}, {"save_as", "p"}},
                permission_request(0, c.kind, c.raw_input(outside)),
                {{"await_response", 0}},
                permission_request(1, c.kind, c.raw_input(inside)),
                {{"await_response", 1}},
                {{"notify", "session/update"},
                 {"params",
                  {{"sessionId", "s1"},
                   {"update",
                    {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "done"}}}}}}}},
                {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}},
            }));
        auto agent = client(c.product, c.mode);
        auto started = agent->start(std::nullopt);
        ASSERT_TRUE(started) << started.error().message();
        auto operation = agent->send_operation("Hi");
        ASSERT_TRUE(operation) << operation.error().message();
        ASSERT_TRUE(test_support::eventually([&] { return broker_.pending().size() == 1; }));
        EXPECT_EQ(broker_.pending().front().tool_call.raw_input, c.raw_input(inside));
        // The key joins session id and request id; "ok" is the optionId of the one-time approval.
        ASSERT_TRUE(broker_.submit("s1:1", "ok"));
        std::string text;
        // Reads until the reply ends, which happens after both permissions are answered. Items
        // without a value add nothing, so a failed turn shows up as a wrong text.
        while (auto item = operation->reply.next())
            if (item->has_value())
                text += (*item)->delta;
        EXPECT_EQ(text, "done");
        ASSERT_TRUE(agent->stop().has_value());
        // Cancelled is an outcome of its own, with no option chosen; the host saw nothing of this
        // request.
        EXPECT_EQ(answer(0).value()["result"]["outcome"]["outcome"], "cancelled");
        EXPECT_EQ(answer(1).value()["result"]["outcome"], (json{{"outcome", "selected"}, {"optionId", "ok"}}));
    }
    // The product's own launch preparation ran: Claude's model settings, Codex's sandbox folders.
    EXPECT_TRUE(fs::is_regular_file(root_ / "agent-runtimes/claude/config/settings.json"));
    EXPECT_TRUE(fs::is_directory(workspace() / ".talvaro-tmp/npm-cache"));
}

TEST_F(ProductAgentRuntimesTest, GroksHandlerApprovesAnEditInsideByItselfAndBringsTheRestToTheHost)
{
    const std::string inside = (workspace() / "notes.md").string();
    const std::string outside = (root_ / "elsewhere/notes.md").string();
    // Here the path is in locations and rawInput is empty. The inside path comes first, since it
    // should be settled without the host, while the outside one is left to the host instead of
    // being cancelled as for the other products.
    scenario("default",
             json::array({
                 {{"expect", "session/prompt"}, {"save_as", "p"}},
                 permission_request(0, "edit", json::object(), json::array({{{"path", inside}}})),
                 {{"await_response", 0}},
                 permission_request(1, "edit", json::object(), json::array({{{"path", outside}}})),
                 {{"await_response", 1}},
                 {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}},
             }));
    auto agent = client(AgentProductName::GrokBuild, "default");
    auto started = agent->start(std::nullopt);
    ASSERT_TRUE(started) << started.error().message();
    auto operation = agent->send_operation("Hi");
    ASSERT_TRUE(operation) << operation.error().message();
    ASSERT_TRUE(test_support::eventually([&] { return broker_.pending().size() == 1; }));
    // Request 1 is the one waiting, so request 0 was answered without the broker.
    EXPECT_EQ(broker_.pending().front().tool_call.tool_call_id, "t1");
    // Refusing makes the two answers differ: "ok" came from the handler and "no" from the host.
    ASSERT_TRUE(broker_.submit("s1:1", "no"));
    // Drains the reply so that the turn is over before stop.
    while (operation->reply.next()) {}
    ASSERT_TRUE(agent->stop().has_value());
    EXPECT_EQ(answer(0).value()["result"]["outcome"], (json{{"outcome", "selected"}, {"optionId", "ok"}}));
    EXPECT_EQ(answer(1).value()["result"]["outcome"], (json{{"outcome", "selected"}, {"optionId", "no"}}));
}

TEST_F(ProductAgentRuntimesTest, AGrokSessionsTemporaryFolderGoesWithItsProcess)
{
    const fs::path runtime_directory = root_ / "agent-runtimes/grok-build";
    // Lists the directory afresh on each call. The iterator throws if the directory is missing, so
    // client() has to run first.
    auto session_temps = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(runtime_directory))
            if (entry.path().filename().string().starts_with("session-temp-"))
                found.push_back(entry.path());
        return found;
    };
    scenario("default", json::array());
    auto agent = client(AgentProductName::GrokBuild, "default");
    auto started = agent->start(std::nullopt);
    ASSERT_TRUE(started) << started.error().message();
    // One folder while the process runs; the check after stop then shows a removal, not a folder
    // that was never made.
    ASSERT_EQ(session_temps().size(), 1u);
    ASSERT_TRUE(agent->stop().has_value());
    EXPECT_TRUE(session_temps().empty());
}

TEST_F(ProductAgentRuntimesTest, AGrokSessionsTemporaryFolderGoesWhenItsProcessCannotStart)
{
    const fs::path runtime_directory = root_ / "agent-runtimes/grok-build";
    scenario("default", json::array());
    // No such program: the launch fails after the sandbox was prepared, before any process.
    auto agent =
        client(AgentProductName::GrokBuild, "default", AcpProcessCommand((root_ / "launch/missing").string(), {}));
    auto started = agent->start(std::nullopt);
    ASSERT_FALSE(started);
    // With the directory still there, a loop that finds nothing means that no session folder was
    // left behind.
    EXPECT_TRUE(fs::is_directory(runtime_directory));
    for (const auto& entry : fs::directory_iterator(runtime_directory))
        EXPECT_FALSE(entry.path().filename().string().starts_with("session-temp-")) << entry.path();
}

TEST_F(ProductAgentRuntimesTest, ACodexAdapterOfAnotherDigestStartsNoProcess)
{
    // The runtimes already hold the digest of the first script, so new content under the same path
    // is enough for a mismatch.
    test_support::write_file(adapter(), "exec true\n");
    scenario("agent", json::array());
    auto started = client(AgentProductName::Codex, "agent")->start(std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), codex::kUnverifiedCodexAdapterMessage);
    EXPECT_FALSE(fs::exists(root_ / "launch/received.jsonl"));
}

TEST_F(ProductAgentRuntimesTest, EachUnmanagedClaudeConfigurationSourceStopsTheLaunchWithTheRuntimesText)
{
    // Three sources in the workspace and two at the managed location. The last is written as a
    // plain file despite its directory-style name, so its presence alone must stop the launch.
    const fs::path sources[] = {
        workspace() / ".claude/settings.json",
        workspace() / ".claude/settings.local.json",
        workspace() / ".mcp.json",
        managed_settings_file(),
        managed_settings_file().parent_path() / "managed-settings.d",
    };
    scenario("acceptEdits", json::array());
    for (const auto& source : sources) {
        SCOPED_TRACE(source.string());
        fs::create_directories(source.parent_path());
        test_support::write_file(source, "{}");
        auto started = client(AgentProductName::ClaudeCode, "acceptEdits")->start(std::nullopt);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), "Claude configuration is not allowed: " + source.string());
        EXPECT_EQ(started.error().code(), agent_client::AgentClientErrorCode::UnsupportedCapability);
        // The fake agent creates this file when it runs, so its absence shows that the launch
        // stopped earlier.
        EXPECT_FALSE(fs::exists(root_ / "launch/received.jsonl"));
        // Leaves the next source as the sole cause of its failure, and the final start with none.
        // The empty parent directories stay and must not block a launch.
        fs::remove(source);
    }
    // The same setup starts once the sources are gone, so the refusals above came from those
    // files.
    ASSERT_TRUE(client(AgentProductName::ClaudeCode, "acceptEdits")->start(std::nullopt));
}

TEST_F(ProductAgentRuntimesTest, UnmanagedClaudeSettingsStopTheLaunch)
{
    // A valid JSON object in the runtime's own configuration directory, unlike the outside sources
    // above. Its "hooks" key is what makes it unmanaged, and the error names no path.
    test_support::write_file(root_ / "agent-runtimes/claude/config/settings.json", R"({"hooks":{}})");
    scenario("acceptEdits", json::array());
    auto started = client(AgentProductName::ClaudeCode, "acceptEdits")->start(std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Claude runtime settings contain unmanaged configuration");
    EXPECT_FALSE(fs::exists(root_ / "launch/received.jsonl"));
}

}  // namespace
}  // namespace talvaro::agent_runtimes
