/*
 * Checks that the base directory for agents is fixed once per process and that a lookup without it
 * aborts the process. Each child reports through its exit code, so 1, 2 or 3 tells the parent
 * which check failed, while an abort shows up as SIGABRT.
 */
#include "agent_installation/installer/utils/get_agent_base_dir.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace talvaro::agent_installation {
namespace {

namespace fs = std::filesystem;

// The base directory is process-wide: each case runs in a child of its own.
TEST(AgentBaseDir, IsSetOnceAndJoinsNamesBelowAgents)
{
    test_support::TempDir dir;
    const auto child = test_support::run_in_child([&] {
        if (!initialize_agent_base_dir(dir.path() / "data").has_value() ||
            !fs::is_directory(dir.path() / "data/agents"))
            return 1;
        // A second call with another path succeeds but changes nothing: the lookup below must
        // still start from "data".
        if (!initialize_agent_base_dir(dir.path() / "other").has_value())
            return 2;
        return get_agent_base_dir("node") == dir.path() / "data" / "agents" / "node" ? 0 : 3;
    });
    EXPECT_TRUE(child.exited_with(0)) << child.standard_error;
}

TEST(AgentBaseDir, AFailedInitialisationRemembersNothing)
{
    test_support::TempDir dir;
    const auto child = test_support::run_in_child([&] {
        std::FILE* file = std::fopen((dir.path() / "file").c_str(), "w");
        std::fclose(file);
        // A regular file cannot contain an "agents" directory, so this call has to fail.
        if (initialize_agent_base_dir(dir.path() / "file").has_value())
            return 1;
        // The abort must happen here; reaching the return would mean that the refused path had
        // been kept.
        core::discard(get_agent_base_dir("node"));
        return 0;
    });
    EXPECT_TRUE(child.killed_by(SIGABRT)) << child.standard_error;
}

TEST(AgentBaseDir, AskingBeforeInitialisationStopsTheProcess)
{
    const auto child = test_support::run_in_child([] {
        core::discard(get_agent_base_dir("node"));
        return 0;
    });
    EXPECT_TRUE(child.killed_by(SIGABRT));
    EXPECT_NE(child.standard_error.find("agent installation paths must be initialized"), std::string::npos);
}

}  // namespace
}  // namespace talvaro::agent_installation
