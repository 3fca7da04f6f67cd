#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_client/acp/acp_agent_client/detail/acp_agent_client_impl.hpp"
#include "agent_client/acp/json_rpc/detail/acp_json_rpc_client.hpp"
#include "agent_client/agent_operation.hpp"
#include "agent_client/testing/stand_in_agent_runtime.hpp"
#include "core/task_runner.hpp"
#include "fake_agent_support.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/fake_agent_scenario.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

namespace talvaro::agent_client {

// The state behind a client's public operations, for the checks that no start connection or saved
// model is left behind.
struct AcpAgentClientProbe {
    // Hands out a live reference and takes no lock. A test that writes the session through it
    // holds session_mutex itself, as the activity tally test does.
    static AcpAgentClient::Impl::Shared& shared(const AcpAgentClient& client) { return client.impl_->shared(); }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::fake_agent::rule;
using testing::eventually;
using testing::process_alive;
using testing::read_file;
using testing::StandInAgentRuntime;
using testing::TempDir;

// Each agent process the client starts takes the next scenario file; its pid and the lines it
// received are kept per process.
constexpr std::string_view kLauncher = "i=1; while [ -e \"$1/pid-$i\" ]; do i=$((i+1)); done; echo $$ > \"$1/pid-$i\"; "
                                       "exec \"$0\" \"$1/scenario-$i.json\" \"$1/received-$i.jsonl\"";

// Answers `method` with the general JSON-RPC code for an internal error. Within the error only the
// message can tell a lost sign-in from another failure.
json error_rule(std::string method, std::string message)
{
    return {{"method", std::move(method)}, {"error", {{"code", -32603}, {"message", std::move(message)}}}};
}
// Visible reply text: it arrives on the reply stream, where read_reply() joins the pieces.
json chunk(const std::string& session, const std::string& text)
{
    return {
        {"notify", "session/update"},
        {"params",
         {{"sessionId", session},
          {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}};
}
// Arrives on the activity stream, not in the reply. It still counts as output: a prompt that fails
// after it is not sent again.
json tool_call(const std::string& session)
{
    return {{"notify", "session/update"},
            {"params",
             {{"sessionId", session},
              {"update",
               {{"sessionUpdate", "tool_call"},
                {"toolCallId", "t1"},
                {"title", "Read a file"},
                {"kind", "read"},
                {"status", "pending"}}}}}};
}
// The same shape as a text chunk under another update name, which sends it to the activity stream
// and keeps it out of the reply text.
json thought(const std::string& session, const std::string& text)
{
    return {
        {"notify", "session/update"},
        {"params",
         {{"sessionId", session},
          {"update", {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}};
}

// What differs between the products at session start: the mode asked for, whether the agent must
// confirm it through a configuration option, where the instructions go in "session/new", and which
// instruction file is found in the workspace.
struct ProductCase {
    domain::AgentProductName product;
    std::string mode;
    bool required;
    InstructionMode instruction_mode;
    std::string file_name;
};

// Tests pick rows by index, so the order matters: 0 is Claude Code, 1 is Codex, 2 is Grok. Grok is
// the plainest case, since its mode needs no confirmation.
const ProductCase kProducts[] = {
    {domain::AgentProductName::ClaudeCode, "acceptEdits", true, InstructionMode::Append, "CLAUDE.md"},
    {domain::AgentProductName::Codex, "agent", true, InstructionMode::Override, "AGENTS.md"},
    {domain::AgentProductName::GrokBuild, "default", false, InstructionMode::Rules, "AGENTS.md"},
};

// The usual answers of an agent that opens session "s1" in `mode`.
json opening_rules(const std::string& session, const std::string& mode)
{
    return json::array({
        rule("initialize", {{"protocolVersion", 1}}),
        rule("session/new", {{"sessionId", session}}),
        rule("session/set_mode", json::object()),
        rule("session/set_config_option",
             {{"configOptions",
               json::array({{{"id", "mode"}, {"currentValue", mode}},
                            {{"id", "model"}, {"currentValue", "claude-opus-4-5"}}})}}),
    });
}

// A prompt answered after `before` steps ran.
json prompt_steps(json before, json answer = {{"result", {{"stopReason", "end_turn"}}}})
{
    // The request is saved as "p" so that the last step can answer it by that name. With one chunk
    // in `before` the steps are: expect the prompt, send the chunk, answer "p".
    json steps = json::array({{{"expect", "session/prompt"}, {"save_as", "p"}}});
    for (auto& step : before)
        steps.push_back(step);
    // A copy takes the "respond_to" entry. `answer` holds either a "result" or an "error", so the
    // same helper makes turns that succeed and turns that fail.
    json respond = answer;
    respond["respond_to"] = "p";
    steps.push_back(respond);
    return steps;
}

// Each test gets its own temporary root holding the workspace, the runtime home and the launch
// directory. The processes, their pids and their received messages are all known through files in
// that launch directory.
class AcpAgentClientTest : public ::testing::Test {
protected:
    AcpAgentClientTest()
    {
        // Resolved once, so that the paths built from it are in the form the sandbox policy
        // accepts: a workspace spelled with "/./" is refused at start.
        root_ = fs::canonical(dir_.path());
        fs::create_directories(workspace());
        fs::create_directories(root_ / "agent-runtimes/home");
        fs::create_directories(root_ / "launch");
        runtime_ = std::make_shared<StandInAgentRuntime>();
    }

    fs::path workspace() const { return root_ / "agent-workspaces/w"; }
    fs::path launch() const { return root_ / "launch"; }

    // Scenario of the n-th agent process (from 1).
    void scenario(int n, json rules, json steps = json::array())
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a process can be started on it.
        std::ofstream(launch() / ("scenario-" + std::to_string(n) + ".json"))
            << json{{"rules", std::move(rules)}, {"steps", std::move(steps)}}.dump();
    }

    // Gives options with which a start succeeds; tests take one part away or change it to see what
    // that part is needed for. The runtime, broker, log and task runner are the fixture's own,
    // shared by the clients of a test.
    AcpAgentClientOptions options_for(const ProductCase& product)
    {
        AcpAgentClientOptions options;
        options.working_directory = workspace();
        // With "sh -c", the first argument after the script becomes $0 and the next $1. The
        // launcher therefore finds the fake agent's program in $0 and the launch directory in $1.
        options.adapter_command =
            AcpProcessCommand("/bin/sh", {"-c", std::string(kLauncher), FAKE_ACP_AGENT_PATH, launch().string()});
        options.session_mode_id = product.mode;
        options.sandbox_policy = AgentSandboxPolicy(workspace(), root_ / "agent-runtimes/home");
        options.interaction_context = MeetingInteractionContext{"m1", "mm1", "Ada", std::nullopt, std::nullopt};
        options.interaction_broker = broker_;
        options.instruction_mode = product.instruction_mode;
        // A Claude client without this variable is refused before its process starts, while the
        // other two products start without it.
        if (product.product == domain::AgentProductName::ClaudeCode)
            options.environment["CLAUDE_CONFIG_DIR"] = (root_ / "agent-runtimes/home").string();
        options.runtime = runtime_;
        options.log = log_;
        options.task_runner = tasks_;
        options.connection_settings.request_timeout = 20s;
        return options;
    }

    std::shared_ptr<AcpAgentClient> client_for(const ProductCase& product, AcpAgentClientOptions options)
    {
        domain::AgentType type;
        type.product = domain::AgentProduct{product.product, std::nullopt};
        return std::make_shared<AcpAgentClient>(type, std::move(options));
    }
    std::shared_ptr<AcpAgentClient> client_for(const ProductCase& product)
    {
        return client_for(product, options_for(product));
    }

    // Messages the n-th process received, decoded.
    std::vector<json> received(int n) const
    {
        // Reads the file anew on each call, so a test can poll with eventually() while the agent
        // is still writing. The order is that in which the agent received the messages.
        std::vector<json> messages;
        std::istringstream lines(read_file(launch() / ("received-" + std::to_string(n) + ".jsonl")));
        for (std::string line; std::getline(lines, line);)
            messages.push_back(json::parse(line));
        return messages;
    }
    // Only requests and notifications have a "method". The client's answers to the agent's own
    // requests are left out, so lists of methods can be compared exactly.
    std::vector<std::string> methods(int n) const
    {
        std::vector<std::string> out;
        for (const auto& message : received(n))
            if (message.contains("method"))
                out.push_back(message["method"]);
        return out;
    }
    // The earliest match wins; nothing when the process has not received such a message yet, which
    // tests also use to show that it was not sent.
    std::optional<json> first(int n, std::string_view method) const
    {
        for (const auto& message : received(n))
            if (message.value("method", "") == method)
                return message;
        return std::nullopt;
    }
    // Counts pid files without a gap from 1. They stay when a process ends, so this is the number
    // of processes started since the directory was emptied, not the number alive.
    int processes() const
    {
        int n = 0;
        while (fs::exists(launch() / ("pid-" + std::to_string(n + 1))))
            ++n;
        return n;
    }
    // The launcher writes its own pid and then uses exec, which keeps it, so this is the pid of
    // the fake agent and not of a shell around it.
    pid_t pid(int n) const { return static_cast<pid_t>(std::stoi(read_file(launch() / ("pid-" + std::to_string(n))))); }
    // Gives each process time to end. True also when none was started, so tests that rely on it
    // check the number of processes or a successful start as well.
    bool all_processes_ended() const
    {
        for (int n = 1; n <= processes(); ++n)
            if (!eventually([&] { return !process_alive(pid(n)); }))
                return false;
        return true;
    }

    // Blocks until the stream ends. An error item does not stop the reading: text after it is
    // still added, and of several errors the last is reported.
    static std::string read_reply(ReplyStream& reply, std::optional<AgentClientError>* error = nullptr)
    {
        std::string text;
        while (auto item = reply.next()) {
            if (!item->has_value()) {
                if (error)
                    *error = item->error();
                continue;
            }
            text += (*item)->delta;
        }
        return text;
    }

    // The clients' runner, first so that it goes last: its tasks end before it.
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    TempDir dir_;
    fs::path root_;
    std::shared_ptr<StandInAgentRuntime> runtime_;
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    // Built from log_, which therefore has to be declared above it.
    AgentInteractionBroker broker_{log_};
};

// Runs the whole opening for each product and compares the messages sent with the table: the
// instructions in their product's place, the working directory, and the mode.
TEST_F(AcpAgentClientTest, StartOpensTheSessionInTheRequiredModeForEachProduct)
{
    for (const auto& product : kProducts) {
        SCOPED_TRACE(product.mode);
        // Emptied for each product, so that its process is number 1 again and received-1 holds
        // only its messages.
        fs::remove_all(launch());
        fs::create_directories(launch());
        scenario(1, opening_rules("s1", product.mode));
        auto client = client_for(product);
        ASSERT_TRUE(client->start("You are Ada.").has_value());
        ASSERT_TRUE(client->active_session());
        EXPECT_EQ(client->active_session()->session_id, "s1");
        EXPECT_TRUE(log_->contains("acp:session:ok"));

        std::vector<std::string> expected{"initialize", "session/new", "session/set_mode"};
        // Claude and Codex must confirm the mode through a configuration option; for Grok the
        // opening ends after "session/set_mode".
        if (product.required)
            expected.push_back("session/set_config_option");
        EXPECT_TRUE(eventually([&] { return methods(1) == expected; })) << ::testing::PrintToString(methods(1));

        // The client has put this file into the workspace during start. What the agent is sent is
        // the caller's text, an empty line and then the file's content.
        const std::string file = read_file(workspace() / product.file_name);
        ASSERT_TRUE(file.starts_with("# Agent Workspace\n"));
        const std::string sent = "You are Ada.\n\n" + file;
        const json meta = first(1, "session/new").value()["params"]["_meta"];
        // The same text goes to three places: "systemPrompt.append" for Claude,
        // "systemPrompt.override" for Codex and "rules" for Grok.
        switch (product.instruction_mode) {
        case InstructionMode::Append: EXPECT_EQ(meta["systemPrompt"]["append"], sent); break;
        case InstructionMode::Override: EXPECT_EQ(meta["systemPrompt"]["override"], sent); break;
        case InstructionMode::Rules: EXPECT_EQ(meta["rules"], sent); break;
        }
        EXPECT_EQ(first(1, "session/new").value()["params"]["cwd"], workspace().string());
        EXPECT_EQ(first(1, "session/set_mode").value()["params"]["modeId"], product.mode);
        ASSERT_TRUE(client->stop().has_value());
        EXPECT_TRUE(all_processes_ended());
    }
}

// The id the agent gives in its "session/new" answer is both the value of start() and the id of
// the active session.
TEST_F(AcpAgentClientTest, StartGivesTheAgentSessionId)
{
    scenario(1, opening_rules("s-given", "acceptEdits"));
    auto client = client_for(kProducts[0]);
    auto started = client->start("x");
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_EQ(*started, "s-given");
    EXPECT_EQ(client->active_session()->session_id, *started);
    ASSERT_TRUE(client->stop().has_value());
}

// The agent accepts "session/set_mode" but still reports "default", where Claude requires
// "acceptEdits". The start must fail on the reported value, end the process it had already started
// and leave no session.
TEST_F(AcpAgentClientTest, AModeTheAgentDoesNotConfirmFailsTheStartAndEndsTheProcess)
{
    const auto& claude = kProducts[0];
    scenario(1, opening_rules("s1", "default"));
    auto client = client_for(claude);
    auto started = client->start("x");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "claude-code/acp did not confirm the required acceptEdits session mode.");
    EXPECT_EQ(started.error().code(), AgentClientErrorCode::StreamFailure);
    EXPECT_EQ(processes(), 1);
    EXPECT_TRUE(all_processes_ended());
    EXPECT_FALSE(client->active_session());
}

// The mode is compared exactly: another case, a trailing blank and no mode at all are each
// refused. The check comes before the launch, which is why no scenario is written here.
TEST_F(AcpAgentClientTest, CodexOutsideTheAgentModeStartsNoProcess)
{
    for (std::optional<std::string> mode :
         {std::optional<std::string>("Agent"), std::optional<std::string>("agent "), std::optional<std::string>()}) {
        auto options = options_for(kProducts[1]);
        options.session_mode_id = mode;
        auto client = client_for(kProducts[1], std::move(options));
        auto started = client->start("x");
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), "Codex requires the restricted agent session mode.");
        EXPECT_EQ(started.error().code(), AgentClientErrorCode::StreamFailure);
    }
    EXPECT_EQ(processes(), 0);
}

// The workspace has one of the files that reject_claude_configurations() looks for. The refusal
// must come before the temporary directory is made, or a refused start would leave traces in the
// workspace.
TEST_F(AcpAgentClientTest, UnmanagedClaudeConfigurationIsRefusedBeforeAnythingIsPrepared)
{
    fs::create_directories(workspace() / ".claude");
    std::ofstream(workspace() / ".claude/settings.local.json") << "{}";
    auto client = client_for(kProducts[0]);
    auto started = client->start("x");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(),
              "Unmanaged Claude configuration: " + (workspace() / ".claude/settings.local.json").string());
    EXPECT_EQ(started.error().code(), AgentClientErrorCode::UnsupportedCapability);
    EXPECT_FALSE(fs::exists(workspace() / ".talvaro-tmp"));
    EXPECT_EQ(processes(), 0);
}

TEST_F(AcpAgentClientTest, ClaudeGetsAPrivateTemporaryDirectory)
{
    scenario(1, opening_rules("s1", "acceptEdits"));
    auto client = client_for(kProducts[0]);
    ASSERT_TRUE(client->start(std::nullopt).has_value());
    struct stat info {};
    ASSERT_EQ(::stat((workspace() / ".talvaro-tmp").c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits as well, so this asks for exactly 0700 and not
    // merely for no access by others.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((workspace() / ".talvaro-tmp/npm-cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(workspace() / ".talvaro-tmp/npmrc"));
    EXPECT_TRUE(client->stop().has_value());
}

// The launch empties "npmrc" but never writes through a planted link, nor waits on a FIFO.
TEST_F(AcpAgentClientTest, ClaudesNpmrcIsRefusedWhenPlantedAsALinkOrAFifo)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path& npmrc, const fs::path& host_file)> plant;
        std::string error_suffix;
    };
    // ELOOP shows an open that does not follow the link. A hard link looks like any regular file
    // and is told only by its link count. ENXIO is what a non-blocking open for writing gives on a
    // FIFO without a reader; a blocking one would hang the test here.
    const Case cases[] = {
        {"symbolic link", [](const fs::path& npmrc, const fs::path& host) { fs::create_symlink(host, npmrc); },
         ": Too many levels of symbolic links (os error 40)"},
        {"hard link", [](const fs::path& npmrc, const fs::path& host) { fs::create_hard_link(host, npmrc); },
         ": Too many links (os error 31)"},
        {"FIFO", [](const fs::path& npmrc, const fs::path&) { ASSERT_EQ(::mkfifo(npmrc.c_str(), 0600), 0); },
         ": No such device or address (os error 6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workspace() / ".talvaro-tmp");
        const auto host_file = root_ / "host-file";
        test_support::write_file(host_file, "the Host's own content\n");
        // Made beforehand with the mode the client itself uses, so that the refusal comes from the
        // planted "npmrc" and not from its directory.
        ASSERT_EQ(::mkdir((workspace() / ".talvaro-tmp").c_str(), 0700), 0);
        const auto npmrc = workspace() / ".talvaro-tmp/npmrc";
        c.plant(npmrc, host_file);
        auto client = client_for(kProducts[0]);
        auto started = client->start(std::nullopt);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), "open " + npmrc.string() + c.error_suffix);
        EXPECT_EQ(started.error().code(), AgentClientErrorCode::UnsupportedCapability);
        // The refusal alone would not prove enough: an open that truncates first would already
        // have emptied the host file through either link.
        EXPECT_EQ(test_support::read_file(host_file), "the Host's own content\n");
        EXPECT_EQ(processes(), 0);
    }
    // A regular file of its own is emptied.
    fs::remove_all(workspace() / ".talvaro-tmp");
    ASSERT_EQ(::mkdir((workspace() / ".talvaro-tmp").c_str(), 0700), 0);
    test_support::write_file(workspace() / ".talvaro-tmp/npmrc", "registry=http://127.0.0.1:9/\n");
    scenario(1, opening_rules("s1", "acceptEdits"));
    auto client = client_for(kProducts[0]);
    ASSERT_TRUE(client->start(std::nullopt).has_value());
    EXPECT_EQ(test_support::read_file(workspace() / ".talvaro-tmp/npmrc"), "");
    EXPECT_TRUE(client->stop().has_value());
}

// A refused preparation keeps the file error it was made from.
TEST_F(AcpAgentClientTest, ClaudesPreparationFailuresKeepTheFileErrorAsTheirCause)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path& tmp)> plant;
        std::string operation;
        std::string path;  // under the temporary directory; empty: the directory itself
        int error_number;
    };
    // The last two cases expect ENOTDIR although mkdir() on an existing file reports EEXIST: the
    // error tells what is wrong with the thing found there, under the operation "mkdir".
    const Case cases[] = {
        {"npmrc a symbolic link",
         [this](const fs::path& tmp) {
             ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
             fs::create_symlink(root_ / "host-file", tmp / "npmrc");
         },
         "open", "npmrc", ELOOP},
        {"npmrc a hard link",
         [this](const fs::path& tmp) {
             ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
             fs::create_hard_link(root_ / "host-file", tmp / "npmrc");
         },
         "open", "npmrc", EMLINK},
        {"temporary directory a file", [](const fs::path& tmp) { test_support::write_file(tmp, "x"); }, "mkdir", "",
         ENOTDIR},
        {"npm cache a file",
         [](const fs::path& tmp) {
             ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
             test_support::write_file(tmp / "npm-cache", "x");
         },
         "mkdir", "npm-cache", ENOTDIR},
    };
    const auto tmp = workspace() / ".talvaro-tmp";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp);
        test_support::write_file(root_ / "host-file", "the Host's own content\n");
        c.plant(tmp);
        auto client = client_for(kProducts[0]);
        auto started = client->start(std::nullopt);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code(), AgentClientErrorCode::UnsupportedCapability);
        // The cause is optional and may be of another type, so both pointers are checked before
        // they are used.
        ASSERT_NE(started.error().cause(), nullptr);
        const auto* file = std::get_if<core::FileError>(started.error().cause());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->operation, c.operation);
        // An empty path needs its own branch: tmp / "" would end in a slash and compare unequal to
        // tmp.
        EXPECT_EQ(file->path, c.path.empty() ? tmp : tmp / c.path);
        EXPECT_EQ(file->error_number, c.error_number);
        // The client adds no words of its own; the message is the file error as it displays
        // itself.
        EXPECT_EQ(started.error().message(), file->display());
        EXPECT_EQ(processes(), 0);
    }
}

// The link leads to an existing directory, so following it would work. It must be refused for
// being a link, or npm's files would be written outside the workspace.
TEST_F(AcpAgentClientTest, ATemporaryDirectoryBehindALinkIsRefused)
{
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", workspace() / ".talvaro-tmp");
    auto client = client_for(kProducts[0]);
    auto started = client->start(std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Claude temporary directory must not be a symlink");
    EXPECT_EQ(processes(), 0);
}

// Each client here lacks one thing a start needs. The error code tells the kind:
// UnavailableRuntime where a command or setting is missing, UnsupportedCapability where there is
// no runtime at all. None of them may reach the launch.
TEST_F(AcpAgentClientTest, MissingPreconditionsReportTheRuntimeUnavailable)
{
    auto without_command = options_for(kProducts[2]);
    without_command.adapter_command.reset();
    auto grok = client_for(kProducts[2], std::move(without_command));
    EXPECT_FALSE(grok->check_availability());
    // The second attempt shows that a refused start leaves the client able to answer again in the
    // same way, with one log entry for each attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto started = grok->start("x");
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), "App-managed ACP command is unavailable");
        EXPECT_EQ(started.error().code(), AgentClientErrorCode::UnavailableRuntime);
    }
    EXPECT_EQ(log_->count("Cannot start ACP session: managed runtime is unavailable"), 2u);

    auto without_config_dir = options_for(kProducts[0]);
    without_config_dir.environment.clear();
    auto claude = client_for(kProducts[0], std::move(without_config_dir));
    EXPECT_TRUE(claude->check_availability());
    EXPECT_EQ(claude->start("x").error().code(), AgentClientErrorCode::UnavailableRuntime);

    auto moved_root = options_for(kProducts[1]);
    // The same directory in another spelling. The roots are checked again at startup and must be
    // in resolved form.
    moved_root.sandbox_policy->workspace = root_ / "agent-workspaces/./w";
    auto codex = client_for(kProducts[1], std::move(moved_root));
    EXPECT_EQ(codex->start("x").error().message(), "Agent sandbox roots changed before startup: Invalid sandbox root");

    auto without_runtime = options_for(kProducts[2]);
    without_runtime.runtime.reset();
    auto bare = client_for(kProducts[2], std::move(without_runtime));
    EXPECT_EQ(bare->start("x").error().code(), AgentClientErrorCode::UnsupportedCapability);

    // Set on the runtime that the clients of this test share, so it comes last: a Codex client
    // started after it would be refused for this reason.
    runtime_->codex_command_rejection = "Codex adapter is not the verified one";
    auto unverified = client_for(kProducts[1]);
    auto started = unverified->start("x");
    EXPECT_EQ(started.error().message(), "Codex adapter is not the verified one");
    EXPECT_EQ(started.error().code(), AgentClientErrorCode::UnavailableRuntime);
    EXPECT_EQ(processes(), 0);
}

TEST_F(AcpAgentClientTest, StopDuringInitializeCancelsTheStart)
{
    // The agent reads "initialize" and never answers, which holds start() inside its first request
    // until the stop arrives.
    scenario(1, json::array({{{"method", "initialize"}, {"ignore", true}}}));
    auto client = client_for(kProducts[2]);
    // Written by the starter thread and read only after the join, so it needs no lock.
    std::optional<core::Result<std::string, AgentClientError>> result;
    std::thread starter([&] { result = client->start("x"); });
    // Waits until the request has reached the agent; an earlier stop would test the other case,
    // where no connection exists yet.
    ASSERT_TRUE(eventually([&] { return fs::exists(launch() / "received-1.jsonl") && !methods(1).empty(); }));
    EXPECT_TRUE(client->stop().has_value());
    starter.join();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message(), "Session start cancelled");
    EXPECT_EQ(result->error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_TRUE(all_processes_ended());
    EXPECT_FALSE(client->active_session());
    // The slot of the connection being started must be empty again, or the cancelled start would
    // leave its connection behind.
    EXPECT_FALSE(AcpAgentClientProbe::shared(*client).slot);
}

TEST_F(AcpAgentClientTest, StopBeforeTheConnectionStartsSendsNothing)
{
    scenario(1, opening_rules("s1", "default"));
    // A provider that lets the stop in before the connection is built.
    auto options = options_for(kProducts[2]);
    // Declared before the provider, which captures it by reference, and assigned after the options
    // are complete. The provider runs only inside start(), when the client is there.
    std::shared_ptr<AcpAgentClient> client;
    options.environment_provider =
        std::make_shared<const EnvironmentProvider>([&]() -> core::Result<EnvironmentMap, AgentClientError> {
            // Calls stop() from within start() on the same thread. start() must therefore not hold
            // a lock that stop() needs while it asks the provider for the environment.
            core::discard(client->stop());
            return EnvironmentMap{};
        });
    client = client_for(kProducts[2], std::move(options));
    auto started = client->start("x");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Session start cancelled");
    EXPECT_EQ(processes(), 0);
    EXPECT_FALSE(AcpAgentClientProbe::shared(*client).slot);
}

// The agent mixes activity with text. The two must come apart: the reply holds only the joined
// text, the activity stream the thought and the tool call.
TEST_F(AcpAgentClientTest, AnOperationStreamsReplyAndActivity)
{
    scenario(1, opening_rules("s1", "default"),
             prompt_steps(json::array(
                 {thought("s1", "thinking"), tool_call("s1"), chunk("s1", "Hello "), chunk("s1", "world")})));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    EXPECT_EQ(read_reply(operation.reply), "Hello world");
    EXPECT_TRUE(operation_outcome(operation.outcome).has_value());
    bool saw_thought = false;
    bool saw_tool = false;
    // Read only after the reply and the outcome, so the items must have been kept until now. The
    // loop ends because the finished turn closes the stream.
    while (auto item = operation.activity.next()) {
        saw_thought |= item->thought() && item->thought()->text == "thinking";
        saw_tool |= item->tool_call() && item->tool_call()->tool_call_id == "t1";
    }
    EXPECT_TRUE(saw_thought);
    EXPECT_TRUE(saw_tool);
    EXPECT_EQ(first(1, "session/prompt").value()["params"]["prompt"][0]["text"], "Hi");
    EXPECT_EQ(log_->count("acp:prompt:ok"), 1u);
    EXPECT_TRUE(client->stop().has_value());
}

// The prompt's tally counts what reached a consumer still reading, and what nobody read.
TEST_F(AcpAgentClientTest, TheActivityTallySeesWhetherTheConsumerStillReads)
{
    struct Case {
        const char* name;
        bool product;
        bool drop_activity;
        std::uint64_t forwarded;
        std::uint64_t discarded;
    };
    // The turn has two activity items, a thought and a tool call; its text chunk is not counted. A
    // reader gets both forwarded, while a dropped stream or a type without a product has both
    // discarded.
    const Case cases[] = {
        {"read", true, false, 2, 0},
        {"dropped by the consumer", true, true, 0, 2},
        {"agent type without a product", false, false, 0, 2},
    };
    const json permission = {
        {"sessionId", "s1"},
        {"toolCall", {{"toolCallId", "t0"}, {"title", "Write"}}},
        {"options", json::array({{{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}}})}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The launch directory is kept here, so each case takes the next process number and writes
        // the scenario of that number.
        ++n;
        // Cleared so that the summary found below belongs to this case and not to an earlier one.
        log_->clear();
        // The agent holds its activity back until the permission is answered, so that the
        // consumer has let go of its stream by then.
        scenario(
            n, opening_rules("s1", "default"),
            prompt_steps(json::array({{{"request", "session/request_permission"}, {"id", 0}, {"params", permission}},
                                      {{"await_response", 0}},
                                      thought("s1", "thinking"),
                                      tool_call("s1"),
                                      chunk("s1", "done")})));
        auto client = client_for(kProducts[2]);
        auto started = client->start("x");
        ASSERT_TRUE(started.has_value()) << started.error().message();
        if (!c.product) {
            // No session can be started for such a type: it is given the one just opened.
            auto opened = client->active_session();
            // The session is taken out first because this assignment gives up the client that
            // opened it. The new client then gets it directly, under the lock that guards it.
            client = std::make_shared<AcpAgentClient>(domain::AgentType{}, options_for(kProducts[2]));
            auto& shared = AcpAgentClientProbe::shared(*client);
            std::lock_guard lock(shared.session_mutex);
            shared.session = std::move(opened);
        }
        auto operation = client->send_operation("Hi").value();
        // The agent is now waiting for the permission, so none of the turn's activity has been
        // sent yet.
        ASSERT_TRUE(eventually([&] { return broker_.pending().size() == 1; }));
        if (c.drop_activity) {
            // Moving the stream into a local ends it with this block, before the answer below lets
            // the agent go on.
            auto dropped = std::move(operation.activity);
        }
        // The broker's id is made of the session id and the request's id: request 0 of session
        // "s1" is "s1:0".
        ASSERT_TRUE(broker_.submit("s1:0", "ok"));
        EXPECT_EQ(read_reply(operation.reply), "done");
        EXPECT_TRUE(operation_outcome(operation.outcome).has_value());
        std::size_t read = 0;
        // A dropped stream has been moved from, so it is not read again.
        if (!c.drop_activity)
            while (operation.activity.next())
                ++read;
        EXPECT_EQ(read, c.forwarded);
        std::optional<logging::CapturedLogEntry> summary;
        // Polled because nothing above waits for this log entry; the lambda keeps the entry it
        // found for the checks that follow.
        ASSERT_TRUE(eventually([&] { return (summary = log_->find("acp:activity:summary")).has_value(); }));
        EXPECT_EQ(summary->meta["forwardedChunks"], c.forwarded);
        EXPECT_EQ(summary->meta["discardedChunks"], c.discarded);
        EXPECT_TRUE(client->stop().has_value());
    }
}

TEST_F(AcpAgentClientTest, APromptThatCannotBeWrittenFailsTheSendItself)
{
    scenario(1, opening_rules("s1", "default"), json::array({{{"hang", true}}}));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    // Killed from outside while the client believes the session is alive, so the failure meets the
    // write of the prompt and not an answer to it.
    ASSERT_EQ(::kill(pid(1), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return log_->contains("acp:process:failure"); }));
    // The agent's output can end before the kernel has let go of its input, and a write in
    // between still fits the pipe. Only an exit its parent can see (the handle keeps the
    // zombie) has closed every descriptor of the agent.
    ASSERT_TRUE(eventually([&] {
        // With WNOHANG waitid() also returns 0 when nothing has exited yet, and only a pid in the
        // zeroed struct tells the difference. WNOWAIT leaves the exit status in place for the
        // client's own process handle to collect.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid(1)), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }));
    auto operation = client->send_operation("Hi");
    ASSERT_FALSE(operation.has_value());
    EXPECT_EQ(operation.error().code(), AgentClientErrorCode::StreamFailure);
    // Once the exit report has ended the connection the send fails with it; a send that gets in
    // just before meets the closed pipe.
    const auto& message = operation.error().message();
    EXPECT_TRUE(message == "grok-build/acp exited" || message.find("Broken pipe") != std::string::npos) << message;
    // Normalised and offered to recovery, which has no re-login handler here.
    const auto fail = log_->find("acp:prompt:fail");
    ASSERT_TRUE(fail);
    EXPECT_EQ(fail->meta["normalizedErrorCode"], "StreamFailure");
    // The failed send has not started a second agent.
    EXPECT_EQ(processes(), 1);
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, StoppingTheRunnerEndsARunningOperationWithoutARecovery)
{
    // The agent takes the prompt and never answers it.
    scenario(1, opening_rules("s1", "default"), json::array({{{"expect", "session/prompt"}}}));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    // The prompt must have reached the agent, so that the shutdown meets a running operation and
    // not one that has yet to begin.
    ASSERT_TRUE(eventually([&] { return first(1, "session/prompt").has_value(); }));
    // Ends the task that plays the operation. Its streams and outcome must end with it, or the
    // read below would wait forever.
    tasks_->shutdown();
    std::optional<AgentClientError> error;
    EXPECT_EQ(read_reply(operation.reply, &error), "");
    EXPECT_FALSE(operation_outcome(operation.outcome).has_value());
    // The ended task is a failure like others to the caller, but it must not open a new session.
    EXPECT_EQ(processes(), 1);
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, SendNeedsNobodyToHoldTheOutcome)
{
    // send() hands out the two streams and no outcome. The turn must run to its end without anyone
    // waiting for the outcome.
    scenario(1, opening_rules("s1", "default"), prompt_steps(json::array({chunk("s1", "setup done")})));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto [reply, activity] = client->send("Set up").value();
    std::optional<AgentClientError> error;
    EXPECT_EQ(read_reply(reply, &error), "setup done");
    EXPECT_FALSE(error);
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, InterruptEndsTheOperationInterruptedAndOnlyThatOne)
{
    // The agent answers the cancelled turn with "end_turn", as if it had finished normally. The
    // outcome must still be Cancelled, since the client's own interrupt decides it.
    json steps = prompt_steps(json::array({chunk("s1", "part"), {{"expect", "session/cancel"}}}),
                              {{"result", {{"stopReason", "end_turn"}}}});
    // Steps of a second turn for the same process. It saves its request as "p" again, which is
    // free once the first one has been answered.
    for (auto& step : prompt_steps(json::array({chunk("s1", "next")})))
        steps.push_back(step);
    scenario(1, opening_rules("s1", "default"), steps);
    auto client = client_for(kProducts[2]);
    EXPECT_TRUE(client->interrupt().has_value());  // before start: nothing to do
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("one").value();
    // Reading the first piece proves that the turn is running before it is interrupted.
    auto item = operation.reply.next();
    ASSERT_TRUE(item && item->has_value());
    EXPECT_EQ((*item)->delta, "part");
    EXPECT_TRUE(client->interrupt().has_value());
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "Stream interrupted");
    EXPECT_EQ(outcome.error().code(), AgentClientErrorCode::Cancelled);

    // The interrupt belongs to the first operation. If it stayed set, this prompt on the same
    // session would end Cancelled too.
    auto second = client->send_operation("two").value();
    EXPECT_EQ(read_reply(second.reply), "next");
    EXPECT_TRUE(operation_outcome(second.outcome).has_value());
    EXPECT_TRUE(client->stop().has_value());
}

// Here the agent itself reports "cancelled". The caller sees the same code as for an "end_turn"
// after an interrupt, and no failure entry is logged, because an asked-for end is not a fault.
TEST_F(AcpAgentClientTest, ATurnTheAgentEndsCancelledIsPassedOnWithoutAWarning)
{
    scenario(1, opening_rules("s1", "default"),
             prompt_steps(json::array({chunk("s1", "part"), {{"expect", "session/cancel"}}}),
                          {{"result", {{"stopReason", "cancelled"}}}}));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("one").value();
    auto item = operation.reply.next();
    ASSERT_TRUE(item && item->has_value());
    EXPECT_TRUE(client->interrupt().has_value());
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_FALSE(log_->find("acp:prompt:fail"));
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, DroppingBothStreamsCancelsTheTurn)
{
    scenario(1, opening_rules("s1", "default"),
             prompt_steps(json::array({{{"expect", "session/cancel"}}}), {{"result", {{"stopReason", "cancelled"}}}}));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    // A copy of the outcome may be held without keeping the turn going; only the reply and
    // activity streams count as its consumers.
    auto outcome = operation.outcome;
    {
        auto reply = std::move(operation.reply);
    }
    // That nothing is sent can only be checked after a wait: this gives a wrong cancel time to
    // arrive.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(first(1, "session/cancel"));  // the activity is still read
    {
        auto activity = std::move(operation.activity);
    }
    // With the second stream gone nobody reads the turn any more, and the client sends the cancel
    // by itself, without a call to interrupt().
    ASSERT_TRUE(eventually([&] { return first(1, "session/cancel").has_value(); }));
    auto result = operation_outcome(outcome);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_EQ(first(1, "session/cancel").value()["params"]["sessionId"], "s1");
    EXPECT_TRUE(client->stop().has_value());
}

// The reply's consumer lets go while the agent goes on: the turn ends as usual, its activity still
// arrives, and the text that follows is kept nowhere.
TEST_F(AcpAgentClientTest, ADroppedReplyKeepsNoTextWhileTheTurnGoesOn)
{
    // The agent waits for this file, so the flood of text starts only after the reply has been
    // dropped.
    const auto cue = root_ / "flood";
    scenario(1, opening_rules("s1", "default"),
             prompt_steps(json::array({{{"await_file", cue.string()}},
                                       {{"flood", {{"count", 5000}, {"session_id", "s1"}, {"text", "lost"}}}},
                                       thought("s1", "after")})));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    // The stream's state is reached through the concrete connection. It is fetched while the turn
    // runs and held, so that it can still be examined once the turn is over.
    const auto* rpc = dynamic_cast<const AcpJsonRpcClient*>(client->active_session()->rpc.get());
    ASSERT_TRUE(rpc);
    const auto stream = rpc->prompt_rpc().stream_queue().state("s1");
    ASSERT_TRUE(stream);
    {
        auto dropped = std::move(operation.reply);
    }
    std::ofstream(cue).put('\n');
    EXPECT_TRUE(operation_outcome(operation.outcome).has_value());
    // The two facts are kept apart: text did come, which bars sending the prompt again after a
    // failure, but none of the 5000 pieces was stored.
    EXPECT_TRUE(stream->has_text());
    EXPECT_TRUE(stream->take_reply().empty());
    bool saw_thought = false;
    while (auto item = operation.activity.next())
        saw_thought |= item->thought() && item->thought()->text == "after";
    EXPECT_TRUE(saw_thought);
    // The activity stream is still held, so dropping the reply alone must not cancel the turn.
    EXPECT_FALSE(first(1, "session/cancel"));
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, AFailedPromptWithdrawsItsPendingPermissions)
{
    const json permission = {
        {"sessionId", "s1"},
        {"toolCall", {{"toolCallId", "t1"}, {"title", "Write"}}},
        {"options", json::array({{{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}}})}};
    // The agent fails the prompt while its own request is still open, then waits for the answer to
    // that request. The client has to answer it, although the turn is over and nobody decided.
    scenario(1, opening_rules("s1", "default"),
             json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                          {{"request", "session/request_permission"}, {"id", 0}, {"params", permission}},
                          {{"respond_to", "p"}, {"error", {{"code", -32603}, {"message", "model overloaded"}}}},
                          {{"await_response", 0}}}));
    std::mutex mutex;
    std::vector<PermissionResolution> resolutions;
    // Gives back a function that ends the subscription. It is called before the test returns
    // because the broker outlives the captured mutex and list.
    auto subscription = broker_.on_resolution([&](PermissionResolution resolution) {
        std::lock_guard lock(mutex);
        resolutions.push_back(std::move(resolution));
    });
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "model overloaded");
    // Withdrawn before the outcome is published, not only by the stop below.
    EXPECT_TRUE(broker_.pending().empty());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(resolutions.size(), 1u);
        EXPECT_EQ(resolutions[0].id, "s1:0");
        EXPECT_EQ(resolutions[0].status, PermissionResolutionStatus::Cancelled);
    }
    EXPECT_TRUE(eventually([&] {
        // The client's own requests may use the id 0 as well, so a "result" is asked for too. A
        // message without an id yields null here, which does not equal 0.
        for (const auto& m : received(1))
            if (m.value("id", json()) == 0 && m.contains("result"))
                return m["result"] == json{{"outcome", {{"outcome", "cancelled"}}}};
        return false;
    }));
    subscription();
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, InterruptAndStopWithdrawTheSessionsRequestsFromTheBroker)
{
    const json permission = {
        {"request", "session/request_permission"},
        {"id", 0},
        {"params",
         {{"sessionId", "s1"},
          {"toolCall", {{"toolCallId", "t1"}, {"title", "Write"}}},
          {"options", json::array({{{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}}})}}}};
    // Two processes for two clients: the first sees the cancel and ends its turn, the second hangs
    // with its request open until the client is stopped.
    scenario(1, opening_rules("s1", "default"),
             json::array({{{"expect", "session/prompt"}, {"save_as", "p"}},
                          permission,
                          {{"expect", "session/cancel"}},
                          {{"respond_to", "p"}, {"result", {{"stopReason", "cancelled"}}}}}));
    scenario(2, opening_rules("s1", "default"),
             json::array({{{"expect", "session/prompt"}}, permission, {{"hang", true}}}));
    std::mutex mutex;
    std::vector<PermissionResolution> resolutions;
    auto subscription = broker_.on_resolution([&](PermissionResolution resolution) {
        std::lock_guard lock(mutex);
        resolutions.push_back(std::move(resolution));
    });
    // Counts over the whole test, so the interrupt brings it to 1 and the stop to 2. The lock is
    // needed because resolutions may come from another thread.
    auto cancelled_resolutions = [&] {
        std::lock_guard lock(mutex);
        return std::count_if(resolutions.begin(), resolutions.end(),
                             [](const auto& r) { return r.status == PermissionResolutionStatus::Cancelled; });
    };

    auto interrupted = client_for(kProducts[2]);
    ASSERT_TRUE(interrupted->start("x").has_value());
    auto operation = interrupted->send_operation("Hi").value();
    ASSERT_TRUE(eventually([&] { return broker_.pending().size() == 1; }));
    ASSERT_TRUE(interrupted->interrupt().has_value());
    // Not polled: the request must be gone from the broker by the time interrupt() returns, not
    // only when the turn ends. The same holds for stop() below.
    EXPECT_TRUE(broker_.pending().empty());
    EXPECT_EQ(cancelled_resolutions(), 1);
    EXPECT_EQ(operation_outcome(operation.outcome).error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_TRUE(interrupted->stop().has_value());

    // This session is called "s1" too, so its request has the same broker id, "s1:0". It can wait
    // there because the first one was withdrawn.
    auto stopped = client_for(kProducts[2]);
    ASSERT_TRUE(stopped->start("x").has_value());
    auto hanging = stopped->send_operation("Hi").value();
    ASSERT_TRUE(eventually([&] { return broker_.pending().size() == 1; }));
    ASSERT_TRUE(stopped->stop().has_value());
    EXPECT_TRUE(broker_.pending().empty());
    EXPECT_EQ(cancelled_resolutions(), 2);
    EXPECT_FALSE(operation_outcome(hanging.outcome));
    subscription();
}

// Adds a client whose re-login handler counts its calls and reports success only for AuthRequired.
// The counter shows whether a recovery was tried, and the number of processes whether it opened a
// new session.
class PromptRecoveryTest : public AcpAgentClientTest {
protected:
    PromptRecoveryTest()
    {
        auto options = options_for(kProducts[0]);
        options.relogin_handler = std::make_shared<const ReloginHandler>(
            [this](AgentClientError error, std::stop_token) -> core::Result<bool, AgentClientError> {
                ++relogins_;
                return error.code() == AgentClientErrorCode::AuthRequired;
            });
        client_ = client_for(kProducts[0], std::move(options));
    }

    // Starts the first session and selects a model on it.
    void start()
    {
        ASSERT_TRUE(client_->start("You are Ada.").has_value());
        // The id must be the one opening_rules() confirms. Having a model saved lets the tests see
        // that a recovery selects it again on the new session.
        domain::SupportedModelConfigurations model{domain::AgentProductName::ClaudeCode, "claude-opus-4-5",
                                                   std::nullopt, std::nullopt};
        ASSERT_TRUE(client_->set_model_selection(model).has_value());
    }

    std::shared_ptr<AcpAgentClient> client_;
    std::atomic<int> relogins_{0};
};

// As the answer of a prompt this is read as AuthRequired by its message, the code being the
// general one. prompt_steps() copies it, so the tests can share it.
const json kSignInLost = {{"error", {{"code", -32603}, {"message", "Refresh token expired"}}}};

// The repair in full: process 1 fails the prompt, the handler signs in again, process 2 opens a
// session, selects the saved model and gets the same prompt. The caller sees only the second
// answer, with no error item before it.
TEST_F(PromptRecoveryTest, ALostSignInIsRepairedOnceOnANewSession)
{
    scenario(1, opening_rules("s1", "acceptEdits"), prompt_steps(json::array(), kSignInLost));
    scenario(2, opening_rules("s2", "acceptEdits"), prompt_steps(json::array({chunk("s2", "recovered")})));
    start();
    auto operation = client_->send_operation("Hi").value();
    std::optional<AgentClientError> error;
    EXPECT_EQ(read_reply(operation.reply, &error), "recovered");
    EXPECT_FALSE(error);
    EXPECT_TRUE(operation_outcome(operation.outcome).has_value());
    EXPECT_EQ(relogins_.load(), 1);
    EXPECT_EQ(processes(), 2);
    EXPECT_TRUE(eventually([&] { return !process_alive(pid(1)); }));
    EXPECT_EQ(client_->active_session()->session_id, "s2");
    // The new session has the member's instructions and the saved model again.
    const auto meta = first(2, "session/new").value()["params"]["_meta"];
    EXPECT_TRUE(meta["systemPrompt"]["append"].get<std::string>().starts_with("You are Ada.\n\n# Agent Workspace"));
    // Once by start() in this test and once by the recovery.
    EXPECT_EQ(runtime_->model_selections(), 2u);
    // Of the two configuration calls the first confirms the mode and the second selects the model.
    // Both must come before the prompt, or the repeated turn would run with other settings.
    EXPECT_EQ(methods(2),
              (std::vector<std::string>{"initialize", "session/new", "session/set_mode", "session/set_config_option",
                                        "session/set_config_option", "session/prompt"}));
    EXPECT_EQ(first(2, "session/prompt").value()["params"]["prompt"][0]["text"], "Hi");
    const auto fail = log_->find("acp:prompt:fail").value();
    EXPECT_EQ(fail.meta["normalizedErrorCode"], "AuthRequired");
    EXPECT_EQ(fail.meta["stopRequested"], false);
    EXPECT_TRUE(log_->contains("acp:auth-recovery:end"));
    EXPECT_TRUE(client_->stop().has_value());
}

// The repeated prompt fails in the same way. One recovery per prompt is the limit: the second
// error reaches the caller, with no further sign-in and no third process, so a sign-in that stays
// lost cannot loop.
TEST_F(PromptRecoveryTest, ASecondFailureIsNotRecovered)
{
    scenario(1, opening_rules("s1", "acceptEdits"), prompt_steps(json::array(), kSignInLost));
    scenario(2, opening_rules("s2", "acceptEdits"), prompt_steps(json::array(), kSignInLost));
    start();
    auto operation = client_->send_operation("Hi").value();
    std::optional<AgentClientError> error;
    read_reply(operation.reply, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), AgentClientErrorCode::AuthRequired);
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "Refresh token expired");
    EXPECT_EQ(relogins_.load(), 1);
    EXPECT_EQ(processes(), 2);
    EXPECT_TRUE(client_->stop().has_value());
}

TEST_F(PromptRecoveryTest, AFailureAfterVisibleOutputIsNotSentAgain)
{
    // Text and a tool call are both tried: each shows that the agent has begun to act, and sending
    // the prompt again could repeat it.
    const json outputs[] = {chunk("s1", "partial"), tool_call("s1")};
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.dump());
        fs::remove_all(launch());
        fs::create_directories(launch());
        // The fixture and its client serve both rounds, so the counter is set back. The client was
        // stopped at the end of the round before and is started anew.
        relogins_ = 0;
        scenario(1, opening_rules("s1", "acceptEdits"), prompt_steps(json::array({output}), kSignInLost));
        start();
        auto operation = client_->send_operation("Hi").value();
        std::optional<AgentClientError> error;
        read_reply(operation.reply, &error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), AgentClientErrorCode::AuthRequired);
        // Reads the activity to its end, which comes only when the turn has closed the stream.
        while (operation.activity.next()) {}
        EXPECT_FALSE(operation_outcome(operation.outcome));
        EXPECT_EQ(relogins_.load(), 0);
        EXPECT_EQ(processes(), 1);
        EXPECT_TRUE(client_->stop().has_value());
    }
}

// Whether the agent's text was read decides nothing: a failure after it is never sent again.
TEST_F(PromptRecoveryTest, AFailureAfterTextNobodyReadIsNotSentAgain)
{
    struct Case {
        const char* name;
        bool drop_reply;
    };
    for (const auto& c : {Case{"reply kept unread", false}, Case{"reply dropped before the text", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(launch());
        fs::create_directories(launch());
        relogins_ = 0;
        // Placed in the launch directory, which is emptied for each case; a file left from the
        // case before would let the agent answer before the reply is dropped.
        const auto cue = launch() / "reply";
        scenario(1, opening_rules("s1", "acceptEdits"),
                 prompt_steps(json::array({{{"await_file", cue.string()}}, chunk("s1", "partial")}), kSignInLost));
        start();
        auto operation = client_->send_operation("Hi").value();
        if (c.drop_reply) {
            auto dropped = std::move(operation.reply);
        }
        std::ofstream(cue).put('\n');
        // Waits for the outcome before reading the reply: text nobody reads must not hold up the
        // end of the turn.
        auto outcome = operation_outcome(operation.outcome);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().code(), AgentClientErrorCode::AuthRequired);
        EXPECT_EQ(relogins_.load(), 0);
        EXPECT_EQ(processes(), 1);
        std::optional<AgentClientError> error;
        // A kept reply still has the text and then the error item. A dropped one was moved from
        // and yields neither.
        EXPECT_EQ(read_reply(operation.reply, &error), c.drop_reply ? "" : "partial");
        EXPECT_EQ(error.has_value(), !c.drop_reply);
        EXPECT_TRUE(client_->stop().has_value());
    }
}

TEST_F(PromptRecoveryTest, FailuresOfOurOwnSideAndAStopAreNeverRecovered)
{
    // The agent process dies in the middle of the prompt.
    scenario(1, opening_rules("s1", "acceptEdits"),
             json::array({{{"expect", "session/prompt"}}, {{"stderr", "login expired\n"}}, {{"exit", 3}}}));
    start();
    // The agent writes "login expired" to its error output and exits. Despite these words it is
    // the process that failed, not a prompt the agent refused, so no sign-in is tried.
    auto died = client_->send_operation("Hi").value();
    EXPECT_FALSE(operation_outcome(died.outcome));
    EXPECT_EQ(relogins_.load(), 0);
    EXPECT_EQ(processes(), 1);
    EXPECT_TRUE(client_->stop().has_value());

    // The second half uses the same client again after its stop, with a new process 1 that hangs
    // on the prompt.
    fs::remove_all(launch());
    fs::create_directories(launch());
    scenario(1, opening_rules("s1", "acceptEdits"), json::array({{{"expect", "session/prompt"}}, {{"hang", true}}}));
    start();
    auto stopped = client_->send_operation("Hi").value();
    ASSERT_TRUE(eventually([&] { return first(1, "session/prompt").has_value(); }));
    EXPECT_TRUE(client_->stop().has_value());
    EXPECT_FALSE(operation_outcome(stopped.outcome));
    EXPECT_EQ(relogins_.load(), 0);
    EXPECT_EQ(processes(), 1);
    // The log also holds the failure of the first half, so a search by message alone could find
    // that one. Only the entry of the stopped prompt has stopRequested set.
    const auto fail = log_->find_if([](const logging::CapturedLogEntry& e) {
        return e.message == "acp:prompt:fail" && e.meta.value("stopRequested", false);
    });
    EXPECT_TRUE(fail);
}

// The agent answers the cancel with an error that would otherwise be repaired. The caller has
// given the turn up, so it is not sent again, but the agent's error is passed on with its own code
// and not turned into Cancelled.
TEST_F(PromptRecoveryTest, AnInterruptedTurnIsNeverRepaired)
{
    scenario(1, opening_rules("s1", "acceptEdits"),
             prompt_steps(json::array({{{"expect", "session/cancel"}}}), kSignInLost));
    start();
    auto operation = client_->send_operation("Hi").value();
    ASSERT_TRUE(eventually([&] { return first(1, "session/prompt").has_value(); }));
    EXPECT_TRUE(client_->interrupt().has_value());
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), AgentClientErrorCode::AuthRequired);
    EXPECT_EQ(relogins_.load(), 0);
    EXPECT_EQ(processes(), 1);
    EXPECT_TRUE(client_->stop().has_value());
}

TEST_F(PromptRecoveryTest, AnInterruptWhileSigningInAgainStopsTheRecovery)
{
    auto options = options_for(kProducts[0]);
    // Declared ahead of the handler that captures it and assigned once the options are complete;
    // the handler runs only when a prompt fails.
    std::shared_ptr<AcpAgentClient> client;
    options.relogin_handler = std::make_shared<const ReloginHandler>(
        [&](AgentClientError, std::stop_token) -> core::Result<bool, AgentClientError> {
            ++relogins_;
            // The interrupt comes from inside the handler, so it must not wait for the recovery
            // that is waiting for the handler. The sign-in then reports success, and the recovery
            // has to look for an interrupt again before it opens a session.
            EXPECT_TRUE(client->interrupt().has_value());
            return true;
        });
    client = client_for(kProducts[0], std::move(options));
    scenario(1, opening_rules("s1", "acceptEdits"), prompt_steps(json::array(), kSignInLost));
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), AgentClientErrorCode::AuthRequired);
    EXPECT_EQ(relogins_.load(), 1);
    EXPECT_EQ(processes(), 1);
    // The recovery stopped before it replaced anything, so the old session is still the active
    // one.
    EXPECT_EQ(client->active_session()->session_id, "s1");
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(PromptRecoveryTest, AResumedSessionIsResumedAgainByRecovery)
{
    auto options = options_for(kProducts[0]);
    options.resume_session_id = "old";
    options.relogin_handler = std::make_shared<const ReloginHandler>(
        [](AgentClientError, std::stop_token) -> core::Result<bool, AgentClientError> { return true; });
    auto client = client_for(kProducts[0], std::move(options));
    // A session opened with "session/new" would be called "unused"; seeing "old" below therefore
    // proves that the session was resumed.
    auto rules = opening_rules("unused", "acceptEdits");
    rules.push_back(rule("session/resume", json::object()));
    scenario(1, rules, prompt_steps(json::array(), kSignInLost));
    scenario(2, rules, prompt_steps(json::array({chunk("old", "again")})));
    ASSERT_TRUE(client->start("x").has_value());
    EXPECT_EQ(client->active_session()->session_id, "old");
    auto operation = client->send_operation("Hi").value();
    EXPECT_EQ(read_reply(operation.reply), "again");
    EXPECT_TRUE(operation_outcome(operation.outcome).has_value());
    // Both the first start and the recovery must resume "old". A new session would answer the
    // prompt as well, but without the earlier conversation.
    for (int n = 1; n <= 2; ++n) {
        EXPECT_FALSE(first(n, "session/new"));
        EXPECT_EQ(first(n, "session/resume").value()["params"]["sessionId"], "old");
    }
    EXPECT_TRUE(client->stop().has_value());
}

// The sign-in is already lost when the session is opened. start() signs in again and tries a
// second process; when that fails too, its error is the answer. Both processes must be gone, since
// neither became a session.
TEST_F(PromptRecoveryTest, AStartThatLostItsSignInIsTriedOnceMore)
{
    scenario(1,
             json::array(
                 {rule("initialize", {{"protocolVersion", 1}}), error_rule("session/new", "Authentication required")}));
    scenario(2,
             json::array(
                 {rule("initialize", {{"protocolVersion", 1}}), error_rule("session/new", "Authentication required")}));
    auto started = client_->start("x");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code(), AgentClientErrorCode::AuthRequired);
    EXPECT_EQ(relogins_.load(), 1);
    EXPECT_EQ(processes(), 2);
    EXPECT_TRUE(all_processes_ended());
}

// A handler that holds until its token fires, as a sign-in the Host never finishes does.
std::shared_ptr<const ReloginHandler> waiting_relogin(std::atomic<int>& entered)
{
    // Holds a reference to the caller's counter, so the counter must outlive the client that keeps
    // the handler; the tests declare it first.
    return std::make_shared<const ReloginHandler>(
        [&entered](AgentClientError, std::stop_token token) -> core::Result<bool, AgentClientError> {
            // Raised before the wait begins, so a test that sees 1 knows the sign-in is under way.
            ++entered;
            std::mutex mutex;
            std::condition_variable_any woken;
            std::unique_lock lock(mutex);
            // The predicate is never true, so only the stop token ends this wait. A client that
            // did not pass its stop or interrupt on to the token would hang here.
            woken.wait(lock, token, [] { return false; });
            return std::unexpected(AgentClientError::local(AgentClientErrorCode::Cancelled, "Sign-in cancelled"));
        });
}

// start() hangs in the sign-in on another thread. stop() must fire the handler's token, or the
// join below would not return.
TEST_F(AcpAgentClientTest, AStopEndsASignInThatHoldsUpTheStart)
{
    scenario(1,
             json::array(
                 {rule("initialize", {{"protocolVersion", 1}}), error_rule("session/new", "Authentication required")}));
    std::atomic<int> entered{0};
    auto options = options_for(kProducts[0]);
    options.relogin_handler = waiting_relogin(entered);
    auto client = client_for(kProducts[0], std::move(options));
    std::optional<core::Result<std::string, AgentClientError>> started;
    std::thread starter([&] { started = client->start("x"); });
    ASSERT_TRUE(eventually([&] { return entered.load() == 1; }));
    ASSERT_TRUE(client->stop().has_value());
    starter.join();
    ASSERT_FALSE(*started);
    EXPECT_EQ(started->error().code(), AgentClientErrorCode::Cancelled);
    // The caller gets the message of a cancelled start and not the handler's own "Sign-in
    // cancelled".
    EXPECT_EQ(started->error().message(), kSessionStartCancelledMessage);
}

// The same wait, reached through a failed prompt. The interrupt fires the token, the handler fails
// with Cancelled, and the outcome has that code. A handler that reports success in spite of an
// interrupt leaves the prompt's AuthRequired instead.
TEST_F(AcpAgentClientTest, AnInterruptEndsASignInThatHoldsUpThePrompt)
{
    scenario(1, opening_rules("s1", "acceptEdits"), prompt_steps(json::array(), kSignInLost));
    std::atomic<int> entered{0};
    auto options = options_for(kProducts[0]);
    options.relogin_handler = waiting_relogin(entered);
    auto client = client_for(kProducts[0], std::move(options));
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    ASSERT_TRUE(eventually([&] { return entered.load() == 1; }));
    ASSERT_TRUE(client->interrupt().has_value());
    auto outcome = operation_outcome(operation.outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), AgentClientErrorCode::Cancelled);
    EXPECT_TRUE(client->stop().has_value());
}

// A saved token known to be expired is refreshed before the prompt is sent, not after a failure.
// The agent then has to be restarted, so the prompt goes to process 2, and process 1 has no step
// for one.
TEST_F(AcpAgentClientTest, AnExpiredGrokSignInIsRefreshedBeforeThePrompt)
{
    scenario(1, opening_rules("s1", "default"));
    scenario(2, opening_rules("s2", "default"), prompt_steps(json::array({chunk("s2", "fresh")})));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    // Set after the start, so that the expiry is met by the prompt and not by the opening of the
    // session.
    runtime_->token_expiry = SavedTokenExpiry::Expired;
    auto operation = client->send_operation("Hi").value();
    EXPECT_EQ(read_reply(operation.reply), "fresh");
    EXPECT_EQ(client->active_session()->session_id, "s2");
    EXPECT_EQ(processes(), 2);
    EXPECT_TRUE(eventually([&] { return !process_alive(pid(1)); }));

    runtime_->grok_refresh_failure =
        AgentClientError(AgentClientErrorCode::AuthRequired, "Grok sign-in has expired. Sign in to Grok again.");
    // The token still counts as expired, so the next prompt asks for a refresh again. Its failure
    // refuses the send itself, with the text for someone in a meeting in place of the runtime's
    // shorter one.
    auto refused = client->send_operation("Hi");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Grok sign-in has expired. Use Re-login in Agent availability at the top of this screen. The meeting "
              "stays open.");
    EXPECT_EQ(refused.error().code(), AgentClientErrorCode::AuthRequired);
    EXPECT_EQ(processes(), 2);
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, AGrokRefreshThatDidNotHappenRestartsNothingBeforeThePrompt)
{
    scenario(1, opening_rules("s1", "default"), prompt_steps(json::array({chunk("s1", "old")})));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    runtime_->token_expiry = SavedTokenExpiry::Expired;
    runtime_->grok_refresh_answer = GrokAuthRefresh::NotRefreshed;
    // Taken as a base because start() may have asked for a refresh too; the checks count only what
    // the prompts add.
    const auto refreshes = runtime_->grok_refreshes();
    auto refused = client->send_operation("Hi");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Grok sign-in has expired. Use Re-login in Agent availability at the top of this screen. The meeting "
              "stays open.");
    EXPECT_EQ(refused.error().code(), AgentClientErrorCode::AuthRequired);
    EXPECT_EQ(runtime_->grok_refreshes(), refreshes + 1);
    EXPECT_EQ(processes(), 1);
    // The refused prompt has left the old session in place, and the prompt below is answered by
    // it.
    EXPECT_EQ(client->active_session()->session_id, "s1");

    // A token that has not expired asks for no refresh at all.
    runtime_->token_expiry = SavedTokenExpiry::NotExpired;
    auto operation = client->send_operation("Hi").value();
    EXPECT_EQ(read_reply(operation.reply), "old");
    EXPECT_EQ(runtime_->grok_refreshes(), refreshes + 1);
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, AGrokSessionStartGoesOnUnlessTheRefreshFindsTheHostSignedOut)
{
    struct Case {
        std::string_view name;
        std::optional<GrokAuthRefresh> answer;  // nothing: the signed-out error
        bool starts;
    };
    // A start is more lenient than a prompt: NotRefreshed lets it go on, where a prompt with an
    // expired token is refused. Only the signed-out error stops it, before a process is launched.
    const Case cases[] = {
        {"refreshed", GrokAuthRefresh::Refreshed, true},
        {"not refreshed", GrokAuthRefresh::NotRefreshed, true},
        {"signed out", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(launch());
        fs::create_directories(launch());
        scenario(1, opening_rules("s1", "default"));
        if (c.answer) {
            runtime_->grok_refresh_failure.reset();
            runtime_->grok_refresh_answer = *c.answer;
        } else {
            runtime_->grok_refresh_failure = AgentClientError(AgentClientErrorCode::AuthRequired,
                                                              "Grok sign-in has expired. Sign in to Grok again.");
        }
        auto client = client_for(kProducts[2]);
        auto started = client->start("x");
        EXPECT_EQ(started.has_value(), c.starts);
        if (c.starts) {
            EXPECT_EQ(client->active_session()->session_id, "s1");
            EXPECT_EQ(processes(), 1);
        } else {
            EXPECT_EQ(started.error().code(), AgentClientErrorCode::AuthRequired);
            // At a start the runtime's message is passed on unchanged, unlike at a prompt.
            EXPECT_EQ(started.error().message(), "Grok sign-in has expired. Sign in to Grok again.");
            EXPECT_EQ(processes(), 0);
        }
        EXPECT_TRUE(client->stop().has_value());
    }
}

// What the launch prepared is released also when no process comes of it: a signed-out refresh,
// or a program that cannot run.
TEST_F(AcpAgentClientTest, ALaunchThatEndsBeforeItsProcessExistsIsReleasedOnce)
{
    struct Case {
        std::string_view name;
        bool signed_out;
        bool missing_program;
    };
    const Case cases[] = {
        {"signed out", true, false},
        {"no such program", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(launch());
        fs::create_directories(launch());
        scenario(1, opening_rules("s1", "default"));
        runtime_->grok_refresh_failure.reset();
        if (c.signed_out)
            runtime_->grok_refresh_failure = AgentClientError(AgentClientErrorCode::AuthRequired,
                                                              "Grok sign-in has expired. Sign in to Grok again.");
        // The runtime and its list serve both cases, so releases are counted from here.
        const auto before = runtime_->releases().size();
        {
            auto options = options_for(kProducts[2]);
            options.environment["TALVARO_TEST_MARK"] = "kept";
            // A path in the emptied launch directory, where no such program exists. It takes the
            // place of the launcher as well, so no pid file can appear.
            if (c.missing_program)
                options.adapter_command = AcpProcessCommand((launch() / "missing").string(), {});
            auto client = client_for(kProducts[2], std::move(options));
            EXPECT_FALSE(client->start("x").has_value());
            EXPECT_EQ(processes(), 0);
            const auto releases = runtime_->releases();
            ASSERT_EQ(releases.size(), before + 1);
            EXPECT_EQ(releases.back().product, domain::AgentProductName::GrokBuild);
            EXPECT_EQ(releases.back().workspace, workspace());
            // The mark shows that the release is given the environment prepared for this launch,
            // even though no process ever used it.
            EXPECT_EQ(releases.back().environment.at("TALVARO_TEST_MARK"), "kept");
            EXPECT_TRUE(client->stop().has_value());
        }
        // The stop and the end of the client lie between the two counts; neither may release the
        // same launch a second time.
        EXPECT_EQ(runtime_->releases().size(), before + 1);
    }
    runtime_->grok_refresh_failure.reset();
}

TEST_F(AcpAgentClientTest, EachAgentProcessIsReleasedOnceAfterItIsGone)
{
    for (const auto& product : kProducts) {
        SCOPED_TRACE(product.mode);
        fs::remove_all(launch());
        fs::create_directories(launch());
        scenario(1, opening_rules("s1", product.mode));
        // Starts as true, so a release that never calls back cannot pass for one that found the
        // process gone.
        std::atomic<bool> alive_at_release{true};
        runtime_->on_release = [&](const StandInAgentRuntime::Release&) { alive_at_release = process_alive(pid(1)); };
        const auto before = runtime_->releases().size();
        {
            auto options = options_for(product);
            options.environment["TALVARO_TEST_MARK"] = "kept";
            auto client = client_for(product, std::move(options));
            ASSERT_TRUE(client->start("x").has_value());
            // A running session must not be released yet: what was prepared for the process is
            // still in use.
            EXPECT_EQ(runtime_->releases().size(), before);
            EXPECT_TRUE(client->stop().has_value());
        }
        const auto releases = runtime_->releases();
        ASSERT_EQ(releases.size(), before + 1);
        EXPECT_EQ(releases.back().product, product.product);
        EXPECT_EQ(releases.back().workspace, workspace());
        // The process's own environment, as the launch prepared it.
        EXPECT_EQ(releases.back().environment.at("TALVARO_TEST_MARK"), "kept");
        EXPECT_FALSE(alive_at_release.load());
        runtime_->on_release = nullptr;
    }
}

TEST_F(AcpAgentClientTest, SharedDirectoriesReachTheSessionAndThePermissionRootsButNotGrok)
{
    fs::create_directories(root_ / "project");
    // Claude stands for the products that are told of the shared directories, and Grok is the
    // exception.
    for (const auto* product : {&kProducts[0], &kProducts[2]}) {
        SCOPED_TRACE(product->mode);
        fs::remove_all(launch());
        fs::create_directories(launch());
        scenario(1, opening_rules("s1", product->mode));
        auto options = options_for(*product);
        options.sandbox_policy = std::move(*options.sandbox_policy).with_shared_directories({root_ / "project"});
        auto client = client_for(*product, std::move(options));
        ASSERT_TRUE(client->start("x").has_value());
        const auto params = first(1, "session/new").value()["params"];
        if (product->product == domain::AgentProductName::GrokBuild)
            EXPECT_FALSE(params.contains("additionalDirectories"));
        else
            EXPECT_EQ(params["additionalDirectories"], json::array({(root_ / "project").string()}));
        EXPECT_EQ(params["mcpServers"], json::array());
        // The latest recorded roots are those of this client. The shared directory is writable for
        // permission requests with Grok too, although its session is not told about it.
        EXPECT_EQ(runtime_->permission_roots().back().writable_roots,
                  (std::vector<fs::path>{workspace(), root_ / "project"}));
        EXPECT_TRUE(client->stop().has_value());
    }
}

TEST_F(AcpAgentClientTest, TheOptionsEnvironmentWinsOverTheProvider)
{
    // Filled by the connection override below; that it has a value shows that the override was
    // used.
    std::optional<EnvironmentMap> seen;
    auto options = options_for(kProducts[2]);
    options.environment = {{"SHARED", "options"}, {"ONLY_OPTIONS", "1"}};
    options.environment_provider =
        std::make_shared<const EnvironmentProvider>([]() -> core::Result<EnvironmentMap, AgentClientError> {
            return EnvironmentMap{{"SHARED", "provider"}, {"XAI_API_KEY", "k"}};
        });
    // Takes the place of the client's own making of the connection and shows what it would be
    // given. It then builds a real connection from the same parts, so that the start can succeed.
    options.connection_override = std::make_shared<const ConnectionOverride>(
        [&](AcpProcessCommand command, std::string name, EnvironmentMap environment,
            std::shared_ptr<const PermissionHandler> permissions, std::shared_ptr<const QuestionHandler> questions) {
            // Copied here because the environment is moved into the process options below.
            seen = environment;
            EXPECT_EQ(name, "grok-build/acp");
            EXPECT_TRUE(permissions);
            EXPECT_TRUE(questions);
            std::shared_ptr<AcpRpc> rpc = AcpJsonRpcClient::create(
                AcpProcessOptions{std::move(command), std::move(name), workspace(), std::move(environment)},
                AcpInteractionRequests(std::move(permissions), std::move(questions), log_),
                ConnectionSettings{log_, {}, kDefaultRequestTimeout, tasks_});
            return rpc;
        });
    scenario(1, opening_rules("s1", "default"));
    auto client = client_for(kProducts[2], std::move(options));
    ASSERT_TRUE(client->start("x").has_value());
    ASSERT_TRUE(seen);
    // An exact comparison: "SHARED" is in both and has the options' value, each side's own entry
    // is kept, and nothing else was added.
    EXPECT_EQ(*seen, (EnvironmentMap{{"ONLY_OPTIONS", "1"}, {"SHARED", "options"}, {"XAI_API_KEY", "k"}}));
    EXPECT_TRUE(client->stop().has_value());

    // An error of the provider ends the start and reaches the caller with its message unchanged.
    auto failing = options_for(kProducts[2]);
    failing.environment_provider =
        std::make_shared<const EnvironmentProvider>([]() -> core::Result<EnvironmentMap, AgentClientError> {
            return std::unexpected(AgentClientError(AgentClientErrorCode::AuthRequired, "key unreadable"));
        });
    auto refused = client_for(kProducts[2], std::move(failing))->start("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "key unreadable");
    EXPECT_EQ(options::diagnostic_meta(client->agent_type(), std::nullopt, std::nullopt),
              (json{{"name", "grok-build/acp"}, {"subsystem", "acp"}}));
}

// Two threads start the same client at once and both calls succeed, each with a process of its
// own. The client has one active session, so the other connection must be ended too and not merely
// forgotten.
TEST_F(AcpAgentClientTest, ConcurrentStartsLeaveNoProcessBehind)
{
    for (int n = 1; n <= 2; ++n)
        scenario(n, opening_rules("s" + std::to_string(n), "default"));
    auto client = client_for(kProducts[2]);
    std::thread a([&] { EXPECT_TRUE(client->start("x").has_value()); });
    std::thread b([&] { EXPECT_TRUE(client->start("x").has_value()); });
    a.join();
    b.join();
    EXPECT_EQ(processes(), 2);
    EXPECT_TRUE(client->stop().has_value());
    EXPECT_TRUE(all_processes_ended());
}

// stop() forgets the saved model together with the session. Otherwise the next start, which may be
// meant for another model, would take over the old choice.
TEST_F(AcpAgentClientTest, StartAfterStopWorksWithoutTheOldModel)
{
    scenario(1, opening_rules("s1", "default"));
    scenario(2, opening_rules("s2", "default"));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    ASSERT_TRUE(
        client->set_model_selection({domain::AgentProductName::GrokBuild, "claude-opus-4-5", {}, {}}).has_value());
    ASSERT_TRUE(client->stop().has_value());
    EXPECT_FALSE(AcpAgentClientProbe::shared(*client).saved_model);
    // Without a session the send itself is refused, so no operation exists whose streams or
    // outcome would have to be read.
    auto no_session = client->send_operation("Hi");
    ASSERT_FALSE(no_session);
    EXPECT_EQ(no_session.error().message(), "No active session \u2014 call start() first");
    ASSERT_TRUE(client->start("x").has_value());
    EXPECT_EQ(client->active_session()->session_id, "s2");
    EXPECT_FALSE(AcpAgentClientProbe::shared(*client).saved_model);
    EXPECT_TRUE(client->stop().has_value());
}

TEST_F(AcpAgentClientTest, SessionsRegisterTheirMeetingWithTheBroker)
{
    scenario(
        1, opening_rules("s1", "default"),
        json::array({{{"expect", "session/prompt"}},
                     {{"request", "session/request_permission"},
                      {"params",
                       {{"sessionId", "s1"},
                        {"toolCall", {{"toolCallId", "t1"}, {"title", "Write"}}},
                        {"options", json::array({{{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}}})}}},
                      {"await_response", true},
                      {"save_as", "answer"}}}));
    auto client = client_for(kProducts[2]);
    ASSERT_TRUE(client->start("x").has_value());
    auto operation = client->send_operation("Hi").value();
    // The request arrives on the connection's side while this thread goes on, so it is waited for.
    ASSERT_TRUE(eventually([&] { return !broker_.pending().empty(); }));
    const auto pending = broker_.pending().at(0);
    // The agent's request carries only its session id. The meeting and the member come from the
    // interaction context in the options, which the client registered for that session.
    EXPECT_EQ(pending.meeting_id, "m1");
    EXPECT_EQ(pending.meeting_member_id, "mm1");
    EXPECT_TRUE(broker_.submit(pending.id, "ok"));
    EXPECT_TRUE(eventually([&] {
        // Looks for the answer by its shape, a result with an "outcome", because the request has
        // no id fixed by the scenario.
        for (const auto& m : received(1))
            if (m.contains("result") && m["result"].contains("outcome"))
                return true;
        return false;
    }));
    EXPECT_TRUE(client->stop().has_value());
}

}  // namespace
}  // namespace talvaro::agent_client
