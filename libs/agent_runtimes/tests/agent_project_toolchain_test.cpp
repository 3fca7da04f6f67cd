/*
 * Runs prepare_agent_project_toolchain against a temporary home, data root and shared repository,
 * and checks both the environment it rewrites and the path lists it returns. Each test builds its
 * own Host, adjusts it if needed, and passes its sources along with an environment map that serves
 * as input and output. The cases cover a full setup, a data root without Node, Node overrides that
 * are refused, and a repository whose hooks setting makes the call fail. Fixtures are prepared
 * with the real /usr/bin/git.
 */
#include "agent_runtimes/agent_project_toolchain.hpp"
#include "agent_runtimes/git/detail/git_toolchain.hpp"
#include "core/process.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/environment_variable.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvaro::agent_runtimes::agent_project_toolchain_test {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironmentVariable;
using test_support::TempDir;
using test_support::write_file;

// The ASSERT returns only from this helper, so after a failed git the caller runs on with the test
// already marked as failed. The message is git's stderr if git ran, or else the error of starting
// it.
void run_git(const fs::path& directory, std::vector<std::string> arguments)
{
    core::SpawnOptions options;
    options.program = "/usr/bin/git";
    options.args = std::move(arguments);
    options.working_directory = directory;
    auto output = core::run_to_end(options);
    ASSERT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error().display());
}

// A Host with a git identity, a data root with the managed Node, one shared repository and a
// snapshot of host tools of the test's choosing.
struct Host {
    // Members initialise in declaration order, so dir comes first: root and the paths below derive
    // from it. It is also destroyed last, after the variables that point into it.
    TempDir dir;
    // Canonical, so that expected paths built from it match results in which symbolic links have
    // been resolved.
    fs::path root = fs::canonical(dir.path());
    fs::path home = root / "home";
    fs::path data = root / "data";
    fs::path shared = root / "shared";
    fs::path tools = root / "tools/bin";
    fs::path node = root / "data/agents/node/bin/node";
    // Set before the constructor body runs, so that git config --global there writes the identity
    // under the temporary home and not the developer's own.
    ScopedEnvironmentVariable home_variable{"HOME", (root / "home").string()};
    ScopedEnvironmentVariable xdg{"XDG_CONFIG_HOME", (root / "home/.config").string()};
    ScopedEnvironmentVariable no_system{"GIT_CONFIG_NOSYSTEM", "1"};
    std::shared_ptr<logging::CapturingMainLog> log = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<HostToolSnapshot> snapshot = std::make_shared<HostToolSnapshot>();

    Host()
    {
        for (const auto& directory : {home, shared, tools, node.parent_path()})
            fs::create_directories(directory);
        write_file(node, "#!/bin/sh\n");
        run_git(home, {"config", "--global", "user.name", "Ada"});
        run_git(home, {"config", "--global", "user.email", "ada@example.org"});
        run_git(shared, {"init", "-q"});
        snapshot->command_directories = {tools, "/usr/bin"};
        // The second root lies below the shared directory, to show that such a root is left out of
        // host_tool_paths when that directory is shared.
        snapshot->read_only_roots = {root / "tools", shared / "inside"};
    }

    AgentProjectToolchainSources sources() const
    {
        // The lambda holds its own share of the snapshot and hands out the same object on each
        // call.
        return {[snapshot = snapshot] { return snapshot; }, log};
    }
};

TEST(AgentProjectToolchain, BuildsThePathAndTheReadOnlyPathsInOrder)
{
    Host host;
    // The old PATH entry must not survive: the expected value below is built without it.
    agent_client::EnvironmentMap environment{{"PATH", "/old"}, {"OPENSSL_CONF", "/etc/ssl"}};
    const auto toolchain =
        prepare_agent_project_toolchain({host.data, std::nullopt}, environment, {host.shared}, host.sources());
    ASSERT_TRUE(toolchain) << toolchain.error().display();

    const auto wrapper = host.data / "agent-runtimes/project-toolchain/bin";
    const auto node_bin = host.data / "agents/node/bin";
    // "/usr/bin" keeps its snapshot place and is not repeated in the system tail.
    EXPECT_EQ(environment["PATH"],
              wrapper.string() + ":" + host.tools.string() + ":/usr/bin:" + node_bin.string() +
                  ":/bin:/usr/sbin:/sbin");
    EXPECT_EQ(environment["OPENSSL_CONF"], "");
    EXPECT_EQ(environment["NPM_CONFIG_SCRIPT_SHELL"], "/bin/sh");
    EXPECT_EQ(environment["GIT_CONFIG_GLOBAL"], (host.data / "agent-runtimes/project-toolchain/gitconfig").string());
    EXPECT_EQ(environment["GIT_AUTHOR_NAME"], "Ada");

    const auto git = host.shared / ".git";
    ASSERT_GE(toolchain->read_only_paths.size(), 5U);
    // The order is Node first, then the git files of the shared repository. config.worktree is
    // expected although a plain git init does not create it.
    EXPECT_EQ(std::vector<fs::path>(toolchain->read_only_paths.begin(), toolchain->read_only_paths.begin() + 5),
              (std::vector<fs::path>{node_bin, host.data / "agents/node", git / "config", git / "config.worktree",
                                     git / "hooks"}));
    EXPECT_EQ(toolchain->read_only_paths[5], "/usr/bin");  // the restricted git's own paths follow
    EXPECT_EQ(toolchain->git_metadata_paths, std::vector<fs::path>{git});
    // The root inside the shared directory is granted by the shared directory already.
    EXPECT_EQ(toolchain->host_tool_paths, std::vector<fs::path>{host.root / "tools"});
}

TEST(AgentProjectToolchain, LeavesNodeOutWhenThereIsNoManagedNode)
{
    Host host;
    // Only the file goes and its bin directory stays, so it is the missing executable that keeps
    // the Node entry out of PATH.
    fs::remove(host.node);
    agent_client::EnvironmentMap environment;
    const auto toolchain = prepare_agent_project_toolchain({host.data, std::nullopt}, environment, {}, host.sources());
    ASSERT_TRUE(toolchain) << toolchain.error().display();
    const auto wrapper = host.data / "agent-runtimes/project-toolchain/bin";
    EXPECT_EQ(environment["PATH"], wrapper.string() + ":" + host.tools.string() + ":/usr/bin:/bin:/usr/sbin:/sbin");
    for (const auto& path : toolchain->read_only_paths)
        EXPECT_FALSE(path.string().find("agents/node") != std::string::npos) << path;
    EXPECT_TRUE(toolchain->git_metadata_paths.empty());
}

TEST(AgentProjectToolchain, RefusesANodeOutsideTheAgentsDirectory)
{
    Host host;
    const auto elsewhere = host.root / "opt/node/bin/node";
    fs::create_directories(elsewhere.parent_path());
    write_file(elsewhere, "#!/bin/sh\n");
    // Being under data/agents is not enough, since the managed Node lives in data/agents/node.
    // Both files exist, so the refusal is not about a missing executable.
    const fs::path inside_but_not_node = host.data / "agents/other/bin/node";
    fs::create_directories(inside_but_not_node.parent_path());
    write_file(inside_but_not_node, "#!/bin/sh\n");
    for (const auto& node : {elsewhere, inside_but_not_node}) {
        agent_client::EnvironmentMap environment;
        const auto toolchain = prepare_agent_project_toolchain({host.data, node}, environment, {}, host.sources());
        ASSERT_FALSE(toolchain) << node;
        EXPECT_EQ(toolchain.error().message, "Node is not app-managed");
        EXPECT_EQ(toolchain.error().kind, std::errc::permission_denied);
    }
}

TEST(AgentProjectToolchain, FailsWithTheRestrictedGitsError)
{
    Host host;
    fs::create_directories(host.root / "elsewhere");
    // Points the hooks path in the repository's own config at a sibling directory. The whole
    // preparation has to fail with that error, not return a toolchain without git.
    run_git(host.shared, {"config", "core.hooksPath", (host.root / "elsewhere").string()});
    agent_client::EnvironmentMap environment;
    const auto toolchain =
        prepare_agent_project_toolchain({host.data, std::nullopt}, environment, {host.shared}, host.sources());
    ASSERT_FALSE(toolchain);
    EXPECT_EQ(toolchain.error().message, "Repository hooks path escapes the shared project");
}

}  // namespace
}  // namespace talvaro::agent_runtimes::agent_project_toolchain_test
