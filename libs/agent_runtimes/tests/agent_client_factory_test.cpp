/*
 * Builds agent clients through the default factory in a temporary data root and checks what they
 * are given and what they refuse. Launcher scripts take the place of Node and Grok: they record
 * their environment and arguments, then become a fake agent that plays a written scenario and
 * records the messages it receives. A test writes the scenario, creates a client, holds a short
 * conversation and compares the records with the expected workspace, home, mode and key. Other
 * tests call `configure_client`, `session_options` or `key_callback` directly, to inspect a step
 * without starting a process.
 */
#include "agent_client/acp/acp_agent_client/acp_agent_client.hpp"
#include "agent_runtimes/agent_client_configuration.hpp"
#include "agent_runtimes/agent_client_factory.hpp"
#include "agent_runtimes/agent_session_configuration.hpp"
#include "agent_runtimes/codex/detail/sha256.hpp"
#include "agent_runtimes/detail/agent_api_key_configuration.hpp"
#include "agent_runtimes/product_agent_runtimes.hpp"
#include "api_key_storage/api_key_storage.hpp"
#include "core/task_runner.hpp"
#include "logging/main_logger.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "platform/secret_store/file_secret_store.hpp"
#include "support/environment_variable.hpp"
#include "support/fake_agent_scenario.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace talvaro::agent_runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent_client::AgentClientErrorCode;
using domain::AgentProductName;
using nlohmann::json;
namespace fake_agent = test_support::fake_agent;
using test_support::read_file;
using test_support::ScopedEnvironmentVariable;
using test_support::write_file;

// A distinctive value, so that a search of the log text for it cannot match something else by
// chance.
constexpr std::string_view kKey = "sk-stored-key-4f1c9a";

// Without a product the type's `product` stays empty, which is how a test asks for an agent that
// no client exists for.
domain::AgentType agent_type(std::optional<AgentProductName> product,
                             domain::AgentProtocol protocol = domain::AgentProtocol::Acp)
{
    domain::AgentType type;
    if (product)
        type.product = domain::AgentProduct{*product, std::nullopt};
    type.protocol = protocol;
    return type;
}

// The meeting "m1" is also written into `member_workspace`; the two have to change together.
agent_client::MeetingInteractionContext member(const std::string& id)
{
    return {"m1", id, "Ada", std::nullopt, std::nullopt};
}

// Options with what `change` sets.
template <class Change>
agent_client::CreateAgentClientOptions options_with(Change change)
{
    // Returned by value, so a caller can chain further `with_` calls on the result.
    agent_client::CreateAgentClientOptions options;
    change(options);
    return options;
}

// A data root with the managed Node and the Claude and Codex adapters installed. The Node is a
// script that records what it was started with and runs the fake agent in its place.
class FactoryTree : public ::testing::Test {
protected:
    FactoryTree()
    {
        // Set before anything else in the body, because `home()`, `launch()`, `root()` and the
        // paths under them are computed from it. It is canonical so that it compares equal to
        // resolved paths.
        base_ = fs::canonical(dir_.path());
        for (const auto& directory : {home(), launch(), base_ / "keys", base_ / "secrets", base_ / "etc"})
            fs::create_directories(directory);
        // Grok is left out on purpose of the default tree: a test that needs it calls
        // `install_grok`, and others rely on its absence.
        write_node();
        write_file_in(claude_adapter(), "// claude adapter\n");
        write_file_in(codex_adapter(), "// codex adapter\n");
        log_ = std::make_shared<logging::CapturingMainLog>();
        store_ = api_key_storage::create_persistent_api_key_store(
            base_ / "keys", std::make_shared<platform::FileSecretStore>(base_ / "secrets"), log_);
    }

    // The data root is one folder inside the temporary directory. The home, the launch records,
    // the keys and the secrets lie beside it, so they are outside the agent's data.
    fs::path root() const { return base_ / "data"; }
    fs::path home() const { return base_ / "home"; }
    fs::path launch() const { return base_ / "launch"; }
    fs::path node() const { return root() / "agents/node/bin/node"; }
    fs::path grok() const { return root() / "agents/grok-build/grok"; }
    fs::path claude_adapter() const
    {
        return root() / "agents/claude/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js";
    }
    fs::path codex_adapter() const
    {
        return root() / "agents/codex/node_modules/@agentclientprotocol/codex-acp/dist/index.js";
    }
    fs::path member_workspace(const std::string& id) const
    {
        return root() / "agent-workspaces/meetings/m1/members" / id;
    }

    static void write_file_in(const fs::path& path, std::string_view text)
    {
        fs::create_directories(path.parent_path());
        write_file(path, text);
    }

    void write_node() const { write_launcher(node()); }
    // The Grok executable is such a launcher too.
    void install_grok() const { write_launcher(grok()); }

    // The script writes its environment and then its arguments, one per line, and ends in exec, so
    // the fake agent takes over the same process with its standard input and output. Both files
    // are overwritten at a new start. The presence of `env` is used by the tests as the sign that
    // a process was started. The single quotes keep a path with spaces in one piece.
    void write_launcher(const fs::path& program) const
    {
        const std::string at = launch().string();
        write_file_in(program,
                      "#!/bin/sh\n/usr/bin/env > '" + at +
                          "/env'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                          "done > '" +
                          at + "/args'\nexec '" + FAKE_ACP_AGENT_PATH + "' '" + at + "/scenario.json' '" + at +
                          "/received.jsonl'\n");
        fs::permissions(program, fs::perms::owner_all);
    }

    // An agent that opens session "s1" in `mode` and answers a prompt with "hello".
    void scenario(const std::string& mode)
    {
        // The steps play in order: the prompt request is kept under the name "p", a message chunk
        // is sent for session "s1", and then the kept request is answered, which ends the turn.
        const json rules = fake_agent::session_rules(mode);
        json steps = json::array({
            {{"expect", "session/prompt"}, {"save_as", "p"}},
            {{"notify", "session/update"},
             {"params",
              {{"sessionId", "s1"},
               {"update",
                {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "hello"}}}}}}}},
            {{"respond_to", "p"}, {"result", {{"stopReason", "end_turn"}}}},
        });
        // The temporary stream closes at the end of this statement, so the scenario is complete on
        // disk before a client can start the agent that reads it.
        std::ofstream(launch() / "scenario.json") << json{{"rules", rules}, {"steps", steps}}.dump();
    }

    AgentClientFactorySettings settings(std::shared_ptr<logging::MainLog> log = nullptr) const
    {
        // One log serves both the runtimes and the factory, so a test that passes its own sees the
        // records of both.
        if (!log)
            log = log_;
        ProductAgentRuntimeSettings runtime;
        // Taken from the adapter file as it is now, so that the expected digest fits the short
        // text written by the constructor and not a real adapter.
        runtime.codex_adapter_digest = codex::detail::sha256_hex(read_file(codex_adapter()));
        // Points into the temporary tree, so that a Codex configuration on the host has no
        // influence.
        runtime.codex_system_paths.config_file = base_ / "etc/codex/config.toml";
        runtime.log = log;
        AgentClientFactorySettings settings;
        settings.runtime = std::make_shared<const ProductAgentRuntimes>(std::move(runtime));
        settings.log = log;
        settings.task_runner = tasks_;
        // An empty snapshot keeps the tools installed on the host out of the result.
        settings.toolchain.host_tools = [] { return std::make_shared<const HostToolSnapshot>(); };
        settings.connection_settings.request_timeout = 20s;
        return settings;
    }

    // Makes a new factory at each call and so reads the settings afresh. `with_store` false passes
    // a null key store, and `node_override` replaces the managed Node's path.
    DefaultAgentClientFactory factory(bool with_store = true, std::optional<fs::path> node_override = std::nullopt,
                                      std::shared_ptr<logging::MainLog> log = nullptr) const
    {
        return DefaultAgentClientFactory(RuntimePaths{root(), std::move(node_override)}, broker_,
                                         with_store ? store_ : nullptr, settings(std::move(log)));
    }

    // What the launcher saw, readable only after an agent has started. A line without '=', such as
    // the continuation of a value that spans lines, is skipped.
    std::map<std::string, std::string> agent_environment() const
    {
        std::map<std::string, std::string> variables;
        std::istringstream lines(read_file(launch() / "env"));
        for (std::string line; std::getline(lines, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                variables[line.substr(0, equals)] = line.substr(equals + 1);
        return variables;
    }
    // The first message with this method. Answers carry no method, fall back to the empty string
    // and so do not match. As the first match wins, records left from an earlier conversation
    // would hide the new ones.
    std::optional<json> received(std::string_view method) const
    {
        std::istringstream lines(read_file(launch() / "received.jsonl"));
        for (std::string line; std::getline(lines, line);)
            if (auto message = json::parse(line); message.value("method", "") == method)
                return message;
        return std::nullopt;
    }

    // Starts the client, sends "Hi" and reads the whole reply.
    static std::string converse(agent_client::AgentClient& client)
    {
        auto started = client.start(std::nullopt);
        EXPECT_TRUE(started) << started.error().message();
        // ASSERT macros return without a value and cannot be used in a function that returns text,
        // so a failure is recorded by EXPECT and then left by hand.
        if (!started)
            return {};
        auto operation = client.send_operation("Hi");
        EXPECT_TRUE(operation) << operation.error().message();
        if (!operation)
            return {};
        std::string text;
        // The loop ends when `next` has no more items. An item that holds no value is passed over,
        // so a broken reply shows up as missing text in the caller's comparison.
        while (auto item = operation->reply.next())
            if (item->has_value())
                text += (*item)->delta;
        EXPECT_TRUE(client.stop().has_value());
        return text;
    }

    // Shared by the factories that a test creates.
    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    test_support::TempDir dir_;
    fs::path base_;
    // These variables are set while the members are initialised, before the constructor's body has
    // given `base_` its value, so they work out the path from `dir_`, which must stay above them.
    // They turn the home, the user configuration and Git's system configuration away from the
    // host. NO_BROWSER is held absent, because its presence switches off the sign-in recovery.
    ScopedEnvironmentVariable home_variable_{"HOME", (fs::canonical(dir_.path()) / "home").string()};
    ScopedEnvironmentVariable xdg_{"XDG_CONFIG_HOME", (fs::canonical(dir_.path()) / "home/.config").string()};
    ScopedEnvironmentVariable no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnvironmentVariable no_browser_{"NO_BROWSER", std::nullopt};
    std::shared_ptr<logging::CapturingMainLog> log_;
    // Has a log of its own, so its records do not mix with those the tests look up in `log_`.
    agent_client::AgentInteractionBroker broker_{std::make_shared<logging::CapturingMainLog>()};
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> store_;
};

TEST_F(FactoryTree, AClientFromTheFactoryStartsItsAdapterAndAnswersAPrompt)
{
    struct Case {
        AgentProductName product;
        std::string mode;
        fs::path adapter;
        std::string home_variable;
        fs::path home;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, "acceptEdits", claude_adapter(), "CLAUDE_CONFIG_DIR",
         root() / "agent-runtimes/claude/config"},
        {AgentProductName::Codex, "agent", codex_adapter(), "CODEX_HOME", root() / "agent-runtimes/codex/home"},
        {AgentProductName::GrokBuild, "default", grok(), "GROK_HOME", root() / "agent-runtimes/grok-build/home"},
    };
    install_grok();
    // Supplies the expected Grok arguments, so the test does not repeat them. It is resolved after
    // the installation because the executable has to be there.
    const auto grok_command = resolve_command(AgentProductName::GrokBuild, RuntimePaths{root(), std::nullopt});
    ASSERT_TRUE(grok_command);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The cases share the log; without this, `find` could return the record of the previous
        // product.
        log_->clear();
        scenario(c.mode);
        auto client = factory().create(
            agent_type(c.product), agent_client::CreateAgentClientOptions{}.with_interaction_context(member("mm1")));
        ASSERT_TRUE(client) << client.error().message();
        EXPECT_FALSE(fs::exists(launch() / "env")) << "the factory starts no process";
        EXPECT_EQ(converse(**client), "hello");

        // Grok is started directly with its own arguments, while the other two are started as the
        // managed Node with the adapter's script as the single argument.
        const bool is_grok = c.product == AgentProductName::GrokBuild;
        const std::string program = is_grok ? grok().string() : node().string();
        const std::vector<std::string> arguments =
            is_grok ? grok_command->arguments : std::vector<std::string>{c.adapter.string()};
        std::string argument_lines;
        for (const auto& argument : arguments)
            argument_lines += argument + "\n";
        EXPECT_EQ(read_file(launch() / "args"), argument_lines);
        const auto environment = agent_environment();
        EXPECT_EQ(environment.at(c.home_variable), c.home.string());
        if (!is_grok) {
            EXPECT_EQ(environment.at("HOME"), home().string());
        }
        // Holds for Grok as well, although Node does not run it.
        EXPECT_NE(environment.at("PATH").find((root() / "agents/node/bin").string()), std::string::npos)
            << environment.at("PATH");
        // The fake agent recorded what the client sent: the session must open in the member's own
        // workspace and then be switched to the product's mode.
        const json session = received("session/new").value()["params"];
        EXPECT_EQ(session["cwd"], member_workspace("mm1").string());
        EXPECT_EQ(received("session/set_mode").value()["params"]["modeId"], c.mode);

        const auto record = log_->find("acp runtime selected");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->meta["subsystem"], "acp");
        EXPECT_EQ(record->meta["provider"], workspace_name(c.product));
        EXPECT_EQ(record->meta["adapterExecutable"], program);
        EXPECT_EQ(record->meta["adapterArgs"], json(arguments));
        EXPECT_EQ(record->meta["providerHome"], c.home.string());
        // The two indexes depend on the order in which the sandbox document lists its paths: the
        // workspace is the eighth readable entry and the provider's home the fourth entry closed
        // to writing. An entry added ahead of either one shifts it.
        if (c.product == AgentProductName::ClaudeCode) {
            EXPECT_EQ(environment.count("CODEX_CONFIG"), 0u);
            const json& filesystem = session["_meta"]["claudeCode"]["options"]["sandbox"]["filesystem"];
            EXPECT_EQ(filesystem["allowRead"][7], member_workspace("mm1").string());
            EXPECT_EQ(filesystem["denyWrite"][3], c.home.string());
        } else {
            // CODEX_CONFIG belongs to Codex alone, and the Claude document must not appear in the
            // session of another product.
            EXPECT_EQ(environment.contains("CODEX_CONFIG"), c.product == AgentProductName::Codex);
            EXPECT_FALSE(session["_meta"].contains("claudeCode"));
        }
        if (is_grok) {
            EXPECT_EQ(record->meta["providerExecutable"], program);
        }
        // The next case checks that `env` is absent after `create`, and `received` returns the
        // first match, so both files have to go. The arguments file may stay, since the launcher
        // overwrites it.
        fs::remove(launch() / "env");
        fs::remove(launch() / "received.jsonl");
    }
}

TEST_F(FactoryTree, RefusesEachConditionWithItsMessage)
{
    struct Case {
        std::string name;
        // Runs after the runtime and workspace folders have been removed and before the factory is
        // created, so it can put an obstacle where a folder should go.
        std::function<void()> arrange;
        AgentProductName product;
        agent_client::CreateAgentClientOptions options;
        std::optional<fs::path> node_override;
        std::string message;  // a prefix when it ends in ": "
        AgentClientErrorCode code;
    };
    // Outside the data root and really created by its case, so the refusal is about which
    // directory was asked for and not about a missing one.
    const fs::path elsewhere = base_ / "elsewhere";
    std::vector<Case> cases;
    cases.push_back(
        {"an environment variable outside the allow-list", [] {}, AgentProductName::ClaudeCode,
         options_with([](auto& o) {
             o.environment = {{"LD_PRELOAD", "/x.so"}};
         }),
         std::nullopt,
         "Failed to prepare the Agent environment: Agent environment variable is not allowlisted: LD_PRELOAD",
         AgentClientErrorCode::UnavailableRuntime});
    // A regular file stands where the product's folder belongs, so no directory can be made below
    // it.
    cases.push_back({"a runtime home that cannot be made",
                     [&] { write_file_in(root() / "agent-runtimes/codex", "not a directory"); },
                     AgentProductName::Codex,
                     {},
                     std::nullopt,
                     "Failed to prepare the agent runtime environment: ",
                     AgentClientErrorCode::UnavailableRuntime});
    // The same obstacle one stage on: here the runtime home can be made, but the workspace cannot.
    cases.push_back({"a workspace that cannot be made",
                     [&] { write_file_in(root() / "agent-workspaces", "file"); },
                     AgentProductName::ClaudeCode,
                     {},
                     std::nullopt,
                     "Failed to prepare the agent workspace: ",
                     AgentClientErrorCode::UnavailableRuntime});
    cases.push_back({"another working directory", [&] { fs::create_directories(elsewhere); },
                     AgentProductName::ClaudeCode, options_with([&](auto& o) { o.working_directory = elsewhere; }),
                     std::nullopt, std::string(kWorkingDirectoryNotWorkspace),
                     AgentClientErrorCode::UnsupportedCapability});
    // The directory exists, but it lies within the application's own data, which may not be shared
    // with an agent.
    cases.push_back({"a shared directory inside the data root", [&] { fs::create_directories(root() / "agents"); },
                     AgentProductName::ClaudeCode,
                     options_with([&](auto& o) { o.shared_directories = {root() / "agents"}; }), std::nullopt,
                     "Failed to prepare the Agent sandbox policy: Invalid sandbox root",
                     AgentClientErrorCode::UnavailableRuntime});
    // This Node exists too, but lies in `opt`, outside the managed folder of the data root.
    cases.push_back({"a Node that is not the managed one",
                     [&] { write_file_in(base_ / "opt/node", "#!/bin/sh\n"); },
                     AgentProductName::Codex,
                     {},
                     base_ / "opt/node",
                     "Failed to prepare the Agent project toolchain: Node is not app-managed",
                     AgentClientErrorCode::UnavailableRuntime});
    cases.push_back({"a common skill", [] {}, AgentProductName::ClaudeCode,
                     agent_client::CreateAgentClientOptions{}.with_common_skills({{"review", "Review the code."}}),
                     std::nullopt,
                     "Failed to configure common skills: Claude Code common skills are not available in this build",
                     AgentClientErrorCode::UnavailableRuntime});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. `remove_all` takes a plain file as well as a tree,
        // so the obstacles planted by `arrange` go too and cannot cause the next refusal.
        fs::remove_all(root() / "agent-workspaces");
        fs::remove_all(root() / "agent-runtimes");
        c.arrange();
        auto client = factory(true, c.node_override).create(agent_type(c.product), c.options);
        ASSERT_FALSE(client);
        // The messages that end in a colon and a space continue with a detail that is not fixed
        // here, so they are compared as prefixes.
        if (c.message.ends_with(": "))
            EXPECT_TRUE(client.error().message().starts_with(c.message)) << client.error().message();
        else
            EXPECT_EQ(client.error().message(), c.message);
        EXPECT_EQ(client.error().code(), c.code);
    }
}

// The message spells out the product and the protocol: an absent product reads "None", a present
// one "Some(Codex)". Two of the cases name a known product with a protocol other than Acp, so the
// product alone does not decide.
TEST_F(FactoryTree, RefusesWhatItHasNoClientForBeforeTouchingTheDisk)
{
    struct Case {
        domain::AgentType type;
        std::string message;
    };
    const Case cases[] = {
        {agent_type(std::nullopt), "No client for None via Acp"},
        {agent_type(AgentProductName::Codex, domain::AgentProtocol::Mcp), "No client for Some(Codex) via Mcp"},
        {agent_type(AgentProductName::GrokBuild, domain::AgentProtocol::DirectApi),
         "No client for Some(GrokBuild) via DirectApi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto client = factory().create(c.type, {});
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().message(), c.message);
        EXPECT_EQ(client.error().code(), AgentClientErrorCode::UnsupportedCapability);
    }
    // The constructor makes neither folder, so finding one here would mean that a refused request
    // had already begun its preparations.
    EXPECT_FALSE(fs::exists(root() / "agent-workspaces"));
    EXPECT_FALSE(fs::exists(root() / "agent-runtimes"));
}

TEST_F(FactoryTree, WithoutTheManagedNodeOnlyGrokIsBuilt)
{
    fs::remove(node());
    for (const auto product : {AgentProductName::ClaudeCode, AgentProductName::Codex}) {
        // No key has been saved, yet the stored-key path reports the missing Node as well, so the
        // lack of a key does not hide it.
        for (const bool stored : {false, true}) {
            auto made = factory();
            auto client = stored ? made.create_with_stored_api_key(agent_type(product), {})
                                 : made.create(agent_type(product), {});
            ASSERT_FALSE(client);
            EXPECT_EQ(client.error().message(), kManagedNodeUnavailable);
            EXPECT_EQ(client.error().code(), AgentClientErrorCode::UnavailableRuntime);
        }
    }
    // Grok is not installed in this test either. Creation still succeeds, because it does not
    // depend on Node and an absent product fails only at the start of its session.
    EXPECT_TRUE(factory().create(agent_type(AgentProductName::GrokBuild), {}));
}

// The absence of a store is reported at creation. This differs from a store without the key, which
// fails later, when the session starts.
TEST_F(FactoryTree, StoredKeyClientsNeedAKeyStore)
{
    for (const auto product : {AgentProductName::ClaudeCode, AgentProductName::Codex, AgentProductName::GrokBuild}) {
        auto client = factory(false).create_with_stored_api_key(agent_type(product), {});
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().message(), kStoredApiKeyUnavailable);
        EXPECT_EQ(client.error().code(), AgentClientErrorCode::UnsupportedCapability);
    }
}

TEST_F(FactoryTree, ServesItsUsersThroughTheAgentClientContract)
{
    // Calls go through a const pointer to the interface, so this also fails to build if the
    // factory stops fitting the contract.
    const std::shared_ptr<const agent_client::AgentClientFactory> contract =
        std::make_shared<DefaultAgentClientFactory>(factory(false));
    EXPECT_TRUE(contract->create(agent_type(AgentProductName::GrokBuild), {}));
    auto refused = contract->create_with_stored_api_key(agent_type(AgentProductName::GrokBuild), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kStoredApiKeyUnavailable);
}

TEST_F(FactoryTree, AWorkingDirectoryThatLinksToTheWorkspaceIsAccepted)
{
    // The link is made before its target exists. The factory creates the workspace, and only then
    // can both paths resolve to the same place, so a comparison of the plain path texts would
    // refuse this request.
    fs::create_directory_symlink(member_workspace("mm1"), base_ / "link");
    auto client = factory().create(
        agent_type(AgentProductName::ClaudeCode),
        options_with([&](auto& o) { o.working_directory = base_ / "link"; }).with_interaction_context(member("mm1")));
    EXPECT_TRUE(client) << client.error().message();
}

// `configure_client` gives the finished options without building a client, so the folders can be
// read off directly. A member's id selects the workspace; without an interaction context the
// product's shared neutral one is used.
TEST_F(FactoryTree, GivesEachMemberItsOwnWorkspaceAndOthersTheProductsNeutralOne)
{
    const auto made = factory();
    const auto first =
        configure_client(agent_type(AgentProductName::ClaudeCode), made,
                         agent_client::CreateAgentClientOptions{}.with_interaction_context(member("mm1")), nullptr);
    const auto second =
        configure_client(agent_type(AgentProductName::ClaudeCode), made,
                         agent_client::CreateAgentClientOptions{}.with_interaction_context(member("mm2")), nullptr);
    const auto neutral = configure_client(agent_type(AgentProductName::Codex), made, {}, nullptr);
    ASSERT_TRUE(first && second && neutral);
    EXPECT_EQ(first->working_directory, member_workspace("mm1"));
    EXPECT_EQ(second->working_directory, member_workspace("mm2"));
    EXPECT_EQ(neutral->working_directory, root() / "agent-workspaces/codex-neutral");
    EXPECT_EQ(first->sandbox_policy->workspace, member_workspace("mm1"));
    // The sandbox gets the product's whole runtime folder, one level above the home named by
    // CLAUDE_CONFIG_DIR: `agent-runtimes/claude` here against `agent-runtimes/claude/config`
    // there.
    EXPECT_EQ(first->sandbox_policy->runtime_home, root() / "agent-runtimes/claude");
    EXPECT_EQ(neutral->sandbox_policy->runtime_home, root() / "agent-runtimes/codex");
}

TEST_F(FactoryTree, SessionOptionsFollowTheProductAndTheSignInChoice)
{
    // `interactive_login` is the caller's choice and `no_browser` sets NO_BROWSER for the
    // application itself; either one takes away Claude's recovery. `no_browser_variable` is what
    // the agent's environment must hold: "1" for Codex without interactive sign-in, nothing for
    // Claude under the same choice. Grok has no recovery here because it is not installed in this
    // tree.
    struct Case {
        std::string name;
        AgentProductName product;
        std::optional<bool> interactive_login;
        bool no_browser;
        std::string mode;
        bool document;
        bool recovery;
        std::optional<std::string> no_browser_variable;
    };
    const Case cases[] = {
        {"Claude Code", AgentProductName::ClaudeCode, std::nullopt, false, "acceptEdits", true, true, std::nullopt},
        {"Claude Code, no interactive sign-in", AgentProductName::ClaudeCode, false, false, "acceptEdits", true, false,
         std::nullopt},
        {"Claude Code, NO_BROWSER for the application", AgentProductName::ClaudeCode, std::nullopt, true, "acceptEdits",
         true, false, std::nullopt},
        {"Codex", AgentProductName::Codex, std::nullopt, false, "agent", false, false, std::nullopt},
        {"Codex, no interactive sign-in", AgentProductName::Codex, false, false, "agent", false, false, "1"},
        {"Grok", AgentProductName::GrokBuild, std::nullopt, false, "default", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so the variable is back to its former state before the
        // next case. The optional lets the other cases leave it untouched.
        std::optional<ScopedEnvironmentVariable> no_browser;
        if (c.no_browser)
            no_browser.emplace("NO_BROWSER", "1");
        const auto options =
            configure_client(agent_type(c.product), factory(),
                             options_with([&](auto& o) { o.interactive_login = c.interactive_login; }), nullptr);
        ASSERT_TRUE(options) << options.error().message();
        EXPECT_EQ(options->session_mode_id, c.mode);
        EXPECT_EQ(options->claude_code_session_defaults.has_value(), c.document);
        EXPECT_EQ(options->relogin_handler != nullptr, c.recovery);
        EXPECT_FALSE(options->disable_built_in_tools.has_value());
        EXPECT_EQ(options->instruction_mode, agent_session_configuration::product_defaults(c.product).instruction_mode);
        // An absent variable becomes an empty optional, which keeps it apart from one that is set
        // to an empty text.
        const auto found = options->environment.find("NO_BROWSER");
        EXPECT_EQ(found == options->environment.end() ? std::nullopt : std::optional(found->second),
                  c.no_browser_variable);
    }
}

// The counterpart of the Grok row in the table above: with the executable in place the handler
// appears, and NO_BROWSER in the application's environment takes it away again.
TEST_F(FactoryTree, AnInstalledGrokGetsItsRecoveryWhenALoginCanRun)
{
    install_grok();
    const auto with = configure_client(agent_type(AgentProductName::GrokBuild), factory(), {}, nullptr);
    ASSERT_TRUE(with) << with.error().message();
    EXPECT_TRUE(with->relogin_handler);
    ScopedEnvironmentVariable no_browser("NO_BROWSER", "1");
    const auto without = configure_client(agent_type(AgentProductName::GrokBuild), factory(), {}, nullptr);
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->relogin_handler);
}

// Needs no fixture, as the paths are made up and nothing is started. The byte 0xff cannot occur in
// UTF-8, yet a Linux path may contain it, so such a path cannot be sent as JSON text.
TEST(SessionOptions, RefuseAPathTheySendAsTextThatIsNotUtf8)
{
    struct Case {
        std::string name;
        AgentProductName product;
        fs::path workspace;
        std::vector<fs::path> shared;
        std::optional<std::string_view> message;
    };
    // The last two cases use the same shared directory: Claude's session document has to spell it
    // out as text and is refused, while Codex's options do not and are accepted.
    const Case cases[] = {
        {"a workspace", AgentProductName::Codex, "/data/agent-workspaces/w\xff", {}, kWorkspacePathNotUtf8},
        {"a shared directory in the Claude document",
         AgentProductName::ClaudeCode,
         "/data/agent-workspaces/w",
         {"/srv/\xff"},
         kSandboxPathNotUtf8},
        {"a shared directory Codex is given by path",
         AgentProductName::Codex,
         "/data/agent-workspaces/w",
         {"/srv/\xff"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent_client::AgentSandboxPolicy policy("/data", c.workspace, "/data/agent-runtimes/x");
        policy.shared_directories = c.shared;
        const auto options = session_options(c.product, {}, policy, std::nullopt, {}, nullptr);
        // No message means that the options must be built.
        if (!c.message) {
            EXPECT_TRUE(options);
            continue;
        }
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error().message(), *c.message);
        EXPECT_EQ(options.error().code(), AgentClientErrorCode::UnsupportedCapability);
    }
}

TEST_F(FactoryTree, ACallersModeDialectAndRecoveryWin)
{
    // Never called in this test; it exists so that its address can be recognised in the options.
    auto recovery = std::make_shared<const agent_client::ReloginHandler>(
        [](agent_client::AgentClientError, std::stop_token) -> core::Result<bool, agent_client::AgentClientError> {
            return false;
        });
    const auto options = configure_client(agent_type(AgentProductName::Codex), factory(), options_with([&](auto& o) {
                                              // Codex would get the mode "agent" and no recovery
                                              // by itself, so both values can be told from the
                                              // defaults.
                                              o.session_mode = "plan";
                                              o.auth_recovery = recovery;
                                              o.session_dialect = AgentProductName::GrokBuild;
                                          }),
                                          nullptr);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->session_mode_id, "plan");
    EXPECT_EQ(options->relogin_handler, recovery);
    // The instruction mode follows the session dialect set above, Grok's, and not the product that
    // is being started.
    EXPECT_EQ(options->instruction_mode, agent_client::InstructionMode::Rules);
}

TEST_F(FactoryTree, AProductNotInstalledYieldsAClientThatFailsWhenItsSessionStarts)
{
    fs::remove(codex_adapter());
    auto client = factory().create(agent_type(AgentProductName::Codex), {});
    ASSERT_TRUE(client) << client.error().message();
    const auto record = log_->find("acp runtime selected");
    ASSERT_TRUE(record);
    // Compares the whole record: the provider and its home are known, and there is no entry for an
    // executable or its arguments. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(record->meta,
              (json{{"subsystem", "acp"},
                    {"provider", "codex"},
                    {"providerHome", (root() / "agent-runtimes/codex/home").string()}}));
    // The missing adapter comes to light here and not at creation. The last check shows that the
    // failed start did not launch Node.
    EXPECT_FALSE((*client)->check_availability());
    EXPECT_FALSE((*client)->start(std::nullopt));
    EXPECT_FALSE(fs::exists(launch() / "env"));
}

TEST_F(FactoryTree, TheStoredKeyReachesTheAgentOnlyWhenItsSessionStarts)
{
    // Saved first, so that the absence of the key in the options below cannot come from an empty
    // store.
    ASSERT_TRUE(store_->save_api_key(api_key_storage::ProviderId::Anthropic, kKey));
    const auto made = factory();
    // The client's options carry no key: only its environment provider has one, each time it is asked.
    const auto options = configure_client(agent_type(AgentProductName::ClaudeCode), made, {}, nullptr);
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->environment.contains("ANTHROPIC_API_KEY"));

    scenario("acceptEdits");
    auto client = made.create_with_stored_api_key(agent_type(AgentProductName::ClaudeCode), {});
    ASSERT_TRUE(client) << client.error().message();
    // At this point the client exists but no agent runs, so the key has not yet left for any
    // process.
    EXPECT_FALSE(fs::exists(launch() / "env"));
    EXPECT_EQ(converse(**client), "hello");
    EXPECT_EQ(agent_environment().at("ANTHROPIC_API_KEY"), kKey);
    EXPECT_EQ(agent_environment().at("CLAUDE_CONFIG_DIR"), (root() / "agent-runtimes/claude/config").string());
}

// Creation succeeds because the key is first asked for at the start. The start then fails before
// the launcher runs, as the missing `env` shows, and carries the code StreamFailure where a
// missing runtime gives UnavailableRuntime.
TEST_F(FactoryTree, AMissingStoredKeyFailsTheSessionStart)
{
    scenario("acceptEdits");
    auto client = factory().create_with_stored_api_key(agent_type(AgentProductName::ClaudeCode), {});
    ASSERT_TRUE(client) << client.error().message();
    auto started = (*client)->start(std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code(), AgentClientErrorCode::StreamFailure);
    EXPECT_EQ(started.error().message(), "Provider API-key storage operation failed (api-key-not-stored)");
    EXPECT_FALSE(fs::exists(launch() / "env"));
}

TEST_F(FactoryTree, TheKeyProviderAddsTheProvidersKeyAndFailsWithoutOne)
{
    ASSERT_TRUE(store_->save_api_key(api_key_storage::ProviderId::Anthropic, kKey));
    // The environment handed in is empty, so the configuration folder in the result was added on
    // the way, along with the key.
    const auto provider = key_callback(store_, resolve_command(AgentProductName::ClaudeCode, factory().paths()), {},
                                       root(), AgentProductName::ClaudeCode);
    const auto environment = (*provider)();
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment->at("ANTHROPIC_API_KEY"), kKey);
    EXPECT_EQ(environment->at("CLAUDE_CONFIG_DIR"), (root() / "agent-runtimes/claude/config").string());
    // The store does hold a key, but Anthropic's. The provider looks for the key that belongs to
    // its product, so Grok's fails.
    const auto xai = key_callback(store_, std::nullopt, {}, root(), AgentProductName::GrokBuild);
    const auto missing = (*xai)();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), AgentClientErrorCode::StreamFailure);
    EXPECT_EQ(missing.error().message(), "Provider API-key storage operation failed (api-key-not-stored)");
    // For Codex no key is looked up: the given environment comes back unchanged, even though the
    // store has nothing for it.
    const auto codex = key_callback(store_, std::nullopt, {{"A", "1"}}, root(), AgentProductName::Codex);
    EXPECT_EQ((*codex)().value(), (agent_client::EnvironmentMap{{"A", "1"}}));
}

// The outer message is the same for both products. Which provider lacks its key can be learned
// only from the cause, so the cause has to keep the store's own error with its code and provider.
TEST_F(FactoryTree, AKeyProviderWithoutAStoredKeyKeepsTheStoresErrorAsItsCause)
{
    struct Case {
        AgentProductName product;
        api_key_storage::ProviderId provider;
    };
    const Case cases[] = {
        {AgentProductName::ClaudeCode, api_key_storage::ProviderId::Anthropic},
        {AgentProductName::GrokBuild, api_key_storage::ProviderId::Xai},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(api_key_storage::provider_text(c.provider));
        const auto missing = (*key_callback(store_, std::nullopt, {}, root(), c.product))();
        ASSERT_FALSE(missing);
        // Checked before use, as an error need not have a cause. `get_if` then gives null if the
        // cause is of another kind, which the next assertion catches.
        ASSERT_NE(missing.error().cause(), nullptr);
        const auto* stored = std::get_if<api_key_storage::ApiKeyStorageError>(missing.error().cause());
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->code, api_key_storage::ApiKeyStorageErrorCode::NotStored);
        EXPECT_EQ(stored->provider, c.provider);
    }
}

TEST_F(FactoryTree, NoKeyEnvironmentOrOptionReachesTheMainLog)
{
    ASSERT_TRUE(store_->save_api_key(api_key_storage::ProviderId::Anthropic, kKey));
    // A real log file is used, so the search covers the text as it is written to disk. The
    // settings come from a lambda called on the spot, and the empty `echo` keeps the records out
    // of the test's output.
    auto opened = logging::ConfiguredLogger::open(base_ / "log-root", true, [] {
        logging::MainLoggerSettings settings;
        settings.echo = [](std::string_view) {};
        return settings;
    }());
    ASSERT_TRUE(opened);
    std::shared_ptr<logging::MainLog> file_log = std::move(*opened);
    scenario("acceptEdits");
    {
        // The block ends the client and its factory before the file is read, so whatever they log
        // while being destroyed is searched too.
        const auto made = factory(true, std::nullopt, file_log);
        auto client = made.create_with_stored_api_key(
            agent_type(AgentProductName::ClaudeCode),
            agent_client::CreateAgentClientOptions{}.with_interaction_context(member("mm1")));
        ASSERT_TRUE(client) << client.error().message();
        EXPECT_EQ(converse(**client), "hello");
        // Proves that the key was really in use during this run; otherwise its absence from the
        // log would mean nothing.
        EXPECT_EQ(agent_environment().at("ANTHROPIC_API_KEY"), kKey);
    }
    const std::string text = read_file(base_ / "log-root/logs/main.log");
    // These two records show that the file holds the creation and the session, so the searches
    // below do not succeed on an empty log.
    EXPECT_NE(text.find("acp runtime selected"), std::string::npos);
    EXPECT_NE(text.find("acp:session:ok"), std::string::npos);
    EXPECT_EQ(text.find(kKey), std::string::npos);
    // Not even the variable's name may appear, which also rules out a record that lists the
    // environment with its values masked.
    EXPECT_EQ(text.find("ANTHROPIC_API_KEY"), std::string::npos);
    EXPECT_EQ(text.find("GIT_CONFIG_GLOBAL"), std::string::npos) << "no environment map";
}

}  // namespace
}  // namespace talvaro::agent_runtimes
