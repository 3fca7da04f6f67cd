/*
 * Checks which roots sandbox_roots_resolved accepts, using real directories and links under a
 * temporary base.
 */
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace talvaro::agent_client {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

class SandboxRootsResolved : public ::testing::Test {
protected:
    // Canonical, so that a link within the temporary path itself cannot sway the results. dir_
    // must stay declared before base_, which is initialised from it.
    SandboxRootsResolved() : base_(fs::canonical(dir_.path()))
    {
        fs::create_directories(base_ / "agent-workspaces/w");
        fs::create_directories(base_ / "agent-runtimes/h");
        fs::create_directories(base_ / "shared");
    }
    AgentSandboxPolicy policy() const
    {
        return AgentSandboxPolicy(base_, base_ / "agent-workspaces/w", base_ / "agent-runtimes/h");
    }

    TempDir dir_;
    fs::path base_;
};

TEST_F(SandboxRootsResolved, ADanglingLinkAmongTheRootsFailsTheCheck)
{
    fs::create_symlink(base_ / "nowhere", base_ / "shared/dangling");
    // The same link passes as mere content of a shared directory, but fails when it is itself a
    // root or a step on the way to one.
    EXPECT_TRUE(sandbox_roots_resolved(policy().with_shared_directories({base_ / "shared"})));
    EXPECT_FALSE(sandbox_roots_resolved(policy().with_read_only_paths({base_ / "shared/dangling"})));
    EXPECT_FALSE(sandbox_roots_resolved(policy().with_git_metadata_paths({base_ / "shared/dangling/child"})));
}

TEST_F(SandboxRootsResolved, ATrailingSeparatorIsTheSamePath)
{
    EXPECT_TRUE(sandbox_roots_resolved(policy().with_read_only_paths({base_.string() + "/shared/"})));
    // A path that simply does not exist yet is accepted, as no dangling link lies along it.
    EXPECT_TRUE(sandbox_roots_resolved(policy().with_read_only_paths({base_ / "shared/not/there/yet"})));
}

}  // namespace
}  // namespace talvaro::agent_client
