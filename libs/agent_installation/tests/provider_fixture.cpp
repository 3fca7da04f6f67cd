/*
 * Builds a temporary product tree in which small shell programs take the place of node, codex and
 * grok. Sign-in commands are passed to claude.sh, codex.sh or grok.sh, which a test rewrites with
 * script(); other starts of node and grok record their environment and become the fake agent,
 * which follows the rules written by scenario(). What the programs did is read back from files in
 * the scripts directory, by agent_started(), agent_received() and agent_environment(). factory()
 * connects the real client code to this tree.
 */
#include "provider_fixture.hpp"

#include "agent_runtimes/product_agent_runtimes.hpp"
#include "api_key_storage/api_key_storage.hpp"
#include "platform/secret_store/file_secret_store.hpp"
#include "support/fake_agent_scenario.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace talvaro::agent_installation::provider_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::fake_agent::rule;

namespace {

// Makes the parent directories first, so callers can name deep paths in any order.
void write_in(const fs::path& path, std::string_view text, bool executable = false)
{
    fs::create_directories(path.parent_path());
    test_support::write_file(path, text);
    if (executable)
        fs::permissions(path, fs::perms::owner_all);
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    // Two hex digits and the terminating null. The padding matters: the byte 10 must give "0a", or
    // the digest would come out too short.
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

}  // namespace

// The canonical path resolves symbolic links in the temporary directory, so paths built here agree
// with those a program resolves for itself. HOME points into the tree too, which keeps the user's
// own settings out of the child processes.
ProviderTree::ProviderTree()
    : base_(fs::canonical(dir_.path())), home_variable_("HOME", (fs::canonical(dir_.path()) / "home").string())
{
    fs::create_directories(base_ / "home");
    fs::create_directories(scripts());
    const std::string at = scripts().string();
    const std::string agent =
        "exec '" + std::string(FAKE_ACP_AGENT_PATH) + "' '" + at + "/scenario.json' '" + at + "/received.jsonl'\n";
    const std::string record_env = "/usr/bin/env > '" + at + "/agent-env'\n";
    // With --cli as second argument, node drops the first and runs claude.sh. Otherwise it writes
    // its environment and then turns into the fake agent by exec, keeping pid and streams.
    write_in(root() / "agents/node/bin/node",
             "#!/bin/sh\nif [ \"$2\" = --cli ]; then shift; exec /bin/sh '" + at + "/claude.sh' \"$@\"; fi\n" +
                 record_env + agent,
             true);
    write_in(root() / "agents/claude/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js", "// claude\n");
    write_in(root() / "agents/codex/node_modules/@agentclientprotocol/codex-acp/dist/index.js", "// codex\n");
    write_in(root() / "agents/codex/node_modules/@openai/codex/package.json", "{}\n");
    write_in(codex_executable(), "#!/bin/sh\nexec /bin/sh '" + at + "/codex.sh' \"$@\"\n", true);
    // Only login and logout go to grok.sh; other arguments start the fake agent.
    write_in(root() / "agents/grok-build/grok",
             "#!/bin/sh\ncase \"$1\" in login|logout) exec /bin/sh '" + at + "/grok.sh' \"$@\";; esac\n" + record_env +
                 agent,
             true);
    for (const auto* name : {"claude.sh", "codex.sh", "grok.sh"})
        script(name, "exit 0\n");
    store_ = api_key_storage::create_persistent_api_key_store(
        base_ / "keys", std::make_shared<platform::FileSecretStore>(base_ / "secrets"), log_);
}

// Puts two recording lines ahead of the body: the pid replaces the old one, while the arguments
// are appended, one per line, and so pile up over several runs.
void ProviderTree::script(std::string_view name, std::string_view body) const
{
    write_in(scripts() / std::string(name),
             std::string("echo $$ > '") + scripts().string() + "/" + std::string(name) +
                 ".pid'\nprintf '%s\\n' \"$@\" >> '" + scripts().string() + "/" + std::string(name) + ".args'\n" +
                 std::string(body));
}

// The prompt has three forms: nullopt makes the agent ignore session/prompt, an empty object gives
// a plain end_turn, and other values are sent as the result unchanged. session_new is a whole
// rule, so a test can pass an error there.
void ProviderTree::scenario(const json& session_new, std::optional<json> prompt, std::string mode)
{
    json rules = json::array({
        rule("initialize", {{"protocolVersion", 1}}),
        session_new,
        rule("session/set_mode", json::object()),
        rule("session/set_config_option", {{"configOptions", json::array({{{"id", "mode"}, {"currentValue", mode}}})}}),
    });
    if (prompt)
        rules.push_back(rule("session/prompt", prompt->empty() ? json{{"stopReason", "end_turn"}} : *prompt));
    else
        rules.push_back({{"method", "session/prompt"}, {"ignore", true}});
    // The temporary stream is closed at the end of this statement, so the file is complete when an
    // agent is started next.
    std::ofstream(scripts() / "scenario.json") << json{{"rules", rules}, {"on_eof", "exit"}}.dump();
}

bool ProviderTree::agent_received(std::string_view method) const
{
    // Before an agent has run there is no record, which counts as not received.
    if (!fs::exists(scripts() / "received.jsonl"))
        return false;
    std::istringstream lines(test_support::read_file(scripts() / "received.jsonl"));
    for (std::string line; std::getline(lines, line);)
        if (json::parse(line, nullptr, false).value("method", "") == method)
            return true;
    return false;
}

bool ProviderTree::agent_started() const
{
    // Written by the node and grok programs just before they become the agent, and not removed by
    // this class, so it stays true for the rest of a test.
    return fs::exists(scripts() / "agent-env");
}

std::map<std::string, std::string> ProviderTree::agent_environment() const
{
    std::map<std::string, std::string> variables;
    std::istringstream lines(test_support::read_file(scripts() / "agent-env"));
    // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives A the
    // value "b=c".
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            variables[line.substr(0, equals)] = line.substr(equals + 1);
    return variables;
}

std::shared_ptr<const agent_client::AgentClientFactory> ProviderTree::factory() const
{
    agent_runtimes::ProductAgentRuntimeSettings runtime;
    // Taken from the file the constructor wrote, so the expected digest follows when that text
    // changes.
    runtime.codex_adapter_digest = sha256_hex(
        test_support::read_file(root() / "agents/codex/node_modules/@agentclientprotocol/codex-acp/dist/index.js"));
    runtime.codex_system_paths.config_file = base_ / "etc/codex/config.toml";
    runtime.log = log_;
    agent_runtimes::AgentClientFactorySettings settings;
    settings.runtime = std::make_shared<const agent_runtimes::ProductAgentRuntimes>(std::move(runtime));
    settings.log = log_;
    settings.task_runner = tasks_;
    // Gives a default-made snapshot in place of a search for tools on the machine.
    settings.toolchain.host_tools = [] { return std::make_shared<const agent_runtimes::HostToolSnapshot>(); };
    // Longer than the 2 s probe limit in the API-key tests, so that limit is reached first.
    settings.connection_settings.request_timeout = 20s;
    return std::make_shared<const agent_runtimes::DefaultAgentClientFactory>(paths(), std::nullopt, store_,
                                                                             std::move(settings));
}

}  // namespace talvaro::agent_installation::provider_testing
