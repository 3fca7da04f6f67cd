/*
 * Builds fake installations on disk and checks the commands and environment variables derived from
 * them for the managed agents. Adapter entry scripts are looked up under the root, and their
 * location then leads to the native executables in the surrounding node_modules. The runtime
 * environment functions start from an optional base map, set or remove their own variables and
 * create the agent's home directory. Failures such as a home that cannot be created come back as
 * error values.
 */
#include "agent_client/acp/app_runtime_env.hpp"
#include "fake_agent_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace talvaro::agent_client {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void touch(const fs::path& path)
{
    // An ofstream does not create missing directories, so the parents have to exist first.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "";
}

// An app data root laid out like an installation on this machine: the adapters' entry scripts
// with the native packages of linux-x64 in their node_modules.
class InstalledTree : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path(); }
    fs::path claude_entry() const
    {
        return root() / "agents/claude/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js";
    }
    fs::path codex_entry() const
    {
        return root() / "agents/codex/node_modules/@agentclientprotocol/codex-acp/dist/index.js";
    }
    fs::path codex_modules() const { return root() / "agents/codex/node_modules"; }
    AcpProcessCommand command(const fs::path& entry) const
    {
        return AcpProcessCommand("/opt/node/bin/node", {entry.string()});
    }

    void install_claude_native() const
    {
        // Creates the executable itself, unlike the codex counterpart, which creates only the
        // package's manifest.
        touch(root() / "agents/claude/node_modules/@anthropic-ai/claude-agent-sdk-linux-x64/claude");
    }
    void install_codex_native() const { touch(codex_modules() / "@openai/codex-linux-x64/package.json"); }
    // The launcher consists of a manifest and a script; a test below removes the script alone to
    // show that the manifest is not enough.
    void install_codex_launcher() const
    {
        touch(codex_modules() / "@openai/codex/package.json");
        touch(codex_modules() / "@openai/codex/bin/codex.js");
    }

    TempDir dir_;
};

TEST_F(InstalledTree, ResolvesTheManagedAdaptersAndTheirNativeExecutables)
{
    touch(claude_entry());
    touch(codex_entry());
    install_claude_native();
    install_codex_native();
    install_codex_launcher();

    auto claude = resolve_managed_agent(root(), "/opt/node/bin/node", "claude", kClaudeAdapterPackage);
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->program, "/opt/node/bin/node");
    EXPECT_EQ(claude->arguments, std::vector<std::string>{claude_entry().string()});
    auto codex = resolve_managed_agent(root(), "/opt/node/bin/node", "codex", kCodexAdapterPackage);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->arguments, std::vector<std::string>{codex_entry().string()});
    // No such agent is installed in the tree, so the result is empty.
    EXPECT_FALSE(resolve_managed_agent(root(), "node", "grok-build", "@x/none"));

    auto claude_env = app_runtime_env::claude_runtime_env_at(std::nullopt, *claude, root()).value();
    EXPECT_EQ(claude_env.at("CLAUDE_CONFIG_DIR"), (root() / "agent-runtimes/claude/config").string());
    EXPECT_EQ(claude_env.at("CLAUDE_CODE_EXECUTABLE"),
              (root() / "agents/claude/node_modules/@anthropic-ai/claude-agent-sdk-linux-x64/claude").string());
    // Building the environment also creates the directory that it names.
    EXPECT_TRUE(fs::is_directory(root() / "agent-runtimes/claude/config"));

    auto codex_env = app_runtime_env::codex_runtime_env_at(std::nullopt, *codex, root()).value();
    EXPECT_EQ(codex_env.at("CODEX_HOME"), (root() / "agent-runtimes/codex/home").string());
    // The native package wins over the launcher; its binary is not required to exist yet.
    EXPECT_EQ(codex_env.at("CODEX_PATH"),
              (codex_modules() / "@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex").string());
    EXPECT_EQ(codex_env.at("DEFAULT_AUTH_REQUEST"), R"({"methodId":"chat-gpt"})");

    // Comparing the whole map shows that PATH is carried over from the base and that nothing
    // beyond GROK_HOME is added.
    auto grok_env = app_runtime_env::grok_runtime_env_at(EnvironmentMap{{"PATH", "/usr/bin"}}, root()).value();
    EXPECT_EQ(
        grok_env,
        (EnvironmentMap{{"GROK_HOME", (root() / "agent-runtimes/grok-build/home").string()}, {"PATH", "/usr/bin"}}));
}

TEST_F(InstalledTree, CodexFallsBackToTheLauncherScript)
{
    touch(codex_entry());
    install_codex_launcher();
    EXPECT_EQ(app_runtime_env::managed_codex_executable(command(codex_entry())),
              codex_modules() / "@openai/codex/bin/codex.js");
    fs::remove(codex_modules() / "@openai/codex/bin/codex.js");
    EXPECT_EQ(app_runtime_env::managed_codex_executable(command(codex_entry())), std::nullopt);
    // Without arguments there is no entry script from which a search could start.
    EXPECT_EQ(app_runtime_env::managed_codex_executable(AcpProcessCommand("node", {})), std::nullopt);
}

TEST_F(InstalledTree, ExecutablesThatCannotBeFoundRemoveInheritedValues)
{
    // Both values point outside the tree. If they were kept, the agent would be given an
    // executable that has nothing to do with this installation.
    const EnvironmentMap base{{"CODEX_PATH", "/stale/codex"}, {"CLAUDE_CODE_EXECUTABLE", "/stale/claude"}};
    // The entry script is never created here; its path alone is enough to search from, and the
    // search finds no package.
    auto codex = app_runtime_env::codex_runtime_env_with_home(base, command(codex_entry()), root() / "h1").value();
    EXPECT_FALSE(codex.contains("CODEX_PATH"));
    auto claude = app_runtime_env::claude_runtime_env_with_home(base, command(claude_entry()), root() / "h2").value();
    EXPECT_FALSE(claude.contains("CLAUDE_CODE_EXECUTABLE"));
    auto without_command = app_runtime_env::claude_runtime_env_with_home(base, std::nullopt, root() / "h2").value();
    EXPECT_FALSE(without_command.contains("CLAUDE_CODE_EXECUTABLE"));
}

TEST_F(InstalledTree, PackageLookUpStartsAtTheParentOfTheStartPath)
{
    touch(root() / "start/node_modules/pkg/package.json");
    // The search begins at the parent of "start", which is the root, and so misses the
    // node_modules inside "start". With "start/file.js" the parent is "start" itself and the
    // package is found.
    EXPECT_EQ(app_runtime_env::resolve_package_directory(root() / "start", "pkg"), std::nullopt);
    EXPECT_EQ(app_runtime_env::resolve_package_directory(root() / "start/file.js", "pkg"),
              root() / "start/node_modules/pkg");
    touch(root() / "node_modules/@scope/name/package.json");
    // The search climbs from a/b through a to the root, although neither a nor b exists on disk. A
    // scoped name is matched as two path levels.
    EXPECT_EQ(app_runtime_env::resolve_package_directory(root() / "a/b/c.js", "@scope/name"),
              root() / "node_modules/@scope/name");
}

TEST_F(InstalledTree, HomeOperationsCanRunTwice)
{
    EXPECT_TRUE(app_runtime_env::grok_runtime_env_with_home(std::nullopt, root() / "home").has_value());
    // The directory exists by now, and that must not count as a failure.
    EXPECT_TRUE(app_runtime_env::grok_runtime_env_with_home(std::nullopt, root() / "home").has_value());
}

TEST_F(InstalledTree, AHomeThatCannotBeCreatedIsAnError)
{
    // A regular file stands where a directory would be needed, so the home below it cannot be
    // created.
    touch(root() / "file");
    auto env = app_runtime_env::grok_runtime_env_with_home(std::nullopt, root() / "file/home");
    ASSERT_FALSE(env);
    EXPECT_NE(env.error().message.find("file/home"), std::string::npos);
}

TEST(RuntimeEnvPaths, PathsThatAreNotUtf8AreRefused)
{
    TempDir dir;
    // The byte 0xff occurs nowhere in valid UTF-8, so this path cannot be turned into an
    // environment value.
    const fs::path bad = dir.path() / "bad\xff";
    auto env = app_runtime_env::grok_runtime_env_with_home(std::nullopt, bad);
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().message, kRuntimePathNotUtf8);
    EXPECT_EQ(env.error().kind, std::errc::illegal_byte_sequence);

    EnvironmentMap map{{"X", "kept"}};
    // A refused path leaves the old entry as it was, while an absent path removes the entry.
    EXPECT_FALSE(app_runtime_env::replace_optional_path(map, "X", bad).has_value());
    EXPECT_EQ(map.at("X"), "kept");
    EXPECT_TRUE(app_runtime_env::replace_optional_path(map, "X", std::nullopt).has_value());
    EXPECT_FALSE(map.contains("X"));
}

// A row with no base map is distinct from one with an empty map, and an empty expected value means
// that the variable must not be set at all.
struct AuthCase {
    const char* name;
    std::optional<EnvironmentMap> base;
    std::optional<std::string> expected;
};

TEST(CodexDefaultAuthRequest, FollowsTheBaseEnvironment)
{
    // The rows also fix the precedence: a request already in the base wins over an API key, and an
    // API key wins over NO_BROWSER. NO_BROWSER alone suppresses the default request.
    const AuthCase cases[] = {
        {"no base", std::nullopt, R"({"methodId":"chat-gpt"})"},
        {"empty base", EnvironmentMap{}, R"({"methodId":"chat-gpt"})"},
        {"kept", EnvironmentMap{{"DEFAULT_AUTH_REQUEST", "x"}, {"OPENAI_API_KEY", "k"}}, "x"},
        {"openai key", EnvironmentMap{{"OPENAI_API_KEY", ""}}, R"({"methodId":"api-key"})"},
        {"codex key and no browser", EnvironmentMap{{"CODEX_API_KEY", "k"}, {"NO_BROWSER", "1"}},
         R"({"methodId":"api-key"})"},
        {"no browser", EnvironmentMap{{"NO_BROWSER", "1"}}, std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No command is passed, so the request follows from the base map alone. The rows share one
        // home, which is fine because creating it again succeeds.
        auto env = app_runtime_env::codex_runtime_env_with_home(c.base, std::nullopt, dir.path() / "home").value();
        auto it = env.find("DEFAULT_AUTH_REQUEST");
        // A missing variable becomes an empty optional, so absence is compared in the same way as
        // a value.
        EXPECT_EQ(it == env.end() ? std::nullopt : std::optional(it->second), c.expected);
    }
}

}  // namespace
}  // namespace talvaro::agent_client
