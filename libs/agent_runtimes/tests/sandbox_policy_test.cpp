#include "agent_runtimes/sandbox/detail/sandbox_policy.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace talvaro::agent_runtimes::sandbox_policy_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace sandbox_policy;

// An application root with a workspace and a runtime directory, a Host directory beside it and a
// link from inside the workspaces to outside the root.
class SandboxPolicy : public ::testing::Test {
protected:
    SandboxPolicy() : base_(fs::canonical(dir_.path())), root_(base_ / "data")
    {
        fs::create_directories(root_ / "agent-workspaces/w");
        fs::create_directories(root_ / "agent-runtimes/claude");
        fs::create_directories(base_ / "host/project");
        fs::create_directories(base_ / "host/other");
        fs::create_directories(base_ / "elsewhere/w");
        std::ofstream(base_ / "host/file") << "f";
        fs::create_directory_symlink(base_ / "elsewhere/w", root_ / "agent-workspaces/link");
        fs::create_directory_symlink(base_ / "host", base_ / "host-link");
    }
    AgentSandboxPolicy policy() const
    {
        return new_policy(root_, root_ / "agent-workspaces/w", root_ / "agent-runtimes/claude").value();
    }
    static void expect_invalid(const core::Result<AgentSandboxPolicy, IoError>& result)
    {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Invalid sandbox root");
        EXPECT_EQ(result.error().kind, std::errc::permission_denied);
    }
    static void expect_not_found(const core::Result<AgentSandboxPolicy, IoError>& result)
    {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, std::errc::no_such_file_or_directory);
        EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
    }

    TempDir dir_;
    fs::path base_;
    fs::path root_;
};

TEST_F(SandboxPolicy, HoldsTheCanonicalRootWorkspaceAndRuntimeDirectory)
{
    const auto p = policy();
    EXPECT_EQ(p.root, root_);
    EXPECT_EQ(p.workspace, root_ / "agent-workspaces/w");
    EXPECT_EQ(p.runtime_home, root_ / "agent-runtimes/claude");
    EXPECT_TRUE(p.shared_directories.empty());
    EXPECT_TRUE(p.read_only_paths.empty());
    EXPECT_TRUE(p.host_tool_paths.empty());
    EXPECT_TRUE(p.git_metadata_paths.empty());
    // A root reached through a link is canonicalised; the children are written under it.
    fs::create_directory_symlink(root_, base_ / "data-link");
    const auto through_link = new_policy(base_ / "data-link", base_ / "data-link/agent-workspaces/w",
                                         base_ / "data-link/agent-runtimes/claude/")
                                  .value();
    EXPECT_EQ(through_link.root, root_);
    EXPECT_EQ(through_link.workspace, root_ / "agent-workspaces/w");
}

TEST_F(SandboxPolicy, RefusesWorkspacesAndRuntimeDirectoriesOutsideTheirPlace)
{
    fs::create_directories(root_ / "agent-workspaces/w/nested");
    fs::create_directories(root_ / "agent-runtimes/claude/ws");
    fs::create_directories(root_ / "other");
    struct Case {
        std::string name;
        fs::path workspace;
        fs::path runtime;
    };
    const Case cases[] = {
        {"workspace is the workspaces directory", root_ / "agent-workspaces", root_ / "agent-runtimes/claude"},
        {"workspace through a link out of the root", root_ / "agent-workspaces/link", root_ / "agent-runtimes/claude"},
        {"workspace written with ..", root_ / "agent-workspaces/w/../w", root_ / "agent-runtimes/claude"},
        {"workspace written with .", root_ / "agent-workspaces/./w", root_ / "agent-runtimes/claude"},
        {"workspace not under the root", base_ / "elsewhere/w", root_ / "agent-runtimes/claude"},
        {"workspace is the root", root_, root_ / "agent-runtimes/claude"},
        {"workspace under the runtimes", root_ / "agent-runtimes/claude/ws", root_ / "agent-runtimes/claude"},
        {"runtime under the workspaces", root_ / "agent-workspaces/w", root_ / "agent-workspaces/w/nested"},
        {"runtime is the runtimes directory", root_ / "agent-workspaces/w", root_ / "agent-runtimes"},
        {"runtime in another directory", root_ / "agent-workspaces/w", root_ / "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_invalid(new_policy(root_, c.workspace, c.runtime));
    }
}

TEST_F(SandboxPolicy, AMissingPlaceIsTheFileSystemsErrorNotAnInvalidRoot)
{
    expect_not_found(new_policy(root_, root_ / "agent-workspaces/not-yet", root_ / "agent-runtimes/claude"));
    expect_not_found(new_policy(root_, root_ / "agent-workspaces/w", root_ / "agent-runtimes/codex"));
    expect_not_found(
        new_policy(base_ / "no-root", base_ / "no-root/agent-workspaces/w", base_ / "no-root/agent-runtimes/claude"));
}

TEST_F(SandboxPolicy, AcceptsSharedDirectoriesOfTheHostOnly)
{
    const auto shared = with_shared_directories(policy(), {base_ / "host/project", base_ / "host/other"}).value();
    EXPECT_EQ(shared.shared_directories, (std::vector<fs::path>{base_ / "host/project", base_ / "host/other"}));
    // Each call replaces the list.
    EXPECT_EQ(with_shared_directories(shared, {base_ / "host/other"}).value().shared_directories,
              std::vector<fs::path>{base_ / "host/other"});

    struct Case {
        std::string name;
        std::vector<fs::path> directories;
    };
    const Case cases[] = {
        {"the same directory twice", {base_ / "host/project", base_ / "host/project/"}},
        {"a directory holding the application data", {base_}},
        {"the root itself", {root_}},
        {"inside the workspace", {root_ / "agent-workspaces/w"}},
        {"inside the root", {root_ / "agent-workspaces"}},
        {"reached through a link", {base_ / "host-link/project"}},
        {"written with ..", {base_ / "host/other/../project"}},
        {"a file", {base_ / "host/file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_invalid(with_shared_directories(policy(), c.directories));
    }
    expect_not_found(with_shared_directories(policy(), {base_ / "host/missing"}));
}

TEST_F(SandboxPolicy, ReadOnlyAndGitMetadataPathsAreCanonicalExistingOrNot)
{
    for (auto with : {&with_read_only_paths, &with_git_metadata_paths}) {
        const auto accepted =
            with(policy(), {base_ / "host/new-file", base_ / "host/file", base_ / "host/new-file/"}).value();
        const std::vector<fs::path> kept{base_ / "host/new-file", base_ / "host/file"};
        EXPECT_EQ(with == &with_read_only_paths ? accepted.read_only_paths : accepted.git_metadata_paths, kept);
        expect_invalid(with(policy(), {base_ / "host-link/new-file"}));
        expect_invalid(with(policy(), {base_ / "host/project/../file"}));
        fs::create_symlink(base_ / "host/nowhere", base_ / "host/dangling");
        expect_not_found(with(policy(), {base_ / "host/dangling"}));
        fs::remove(base_ / "host/dangling");
    }
    auto tools = with_host_tool_paths(policy(), {"/usr/bin", "not/canonical/.."});
    EXPECT_EQ(tools.host_tool_paths, (std::vector<fs::path>{"/usr/bin", "not/canonical/.."}));
}

TEST_F(SandboxPolicy, APolicyBuiltHerePassesTheClientsRootCheck)
{
    auto built = with_read_only_paths(with_shared_directories(policy(), {base_ / "host/project"}).value(),
                                      {base_ / "host/not-yet"})
                     .value();
    EXPECT_TRUE(agent_client::sandbox_roots_resolved(built));
}

}  // namespace
}  // namespace talvaro::agent_runtimes::sandbox_policy_test
