#pragma once

// What the Grok tests share: an application data directory with the Grok runtime directory, its
// home and a member workspace, the policy and environment a Grok member is prepared with, and
// the golden copies.

#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_runtime_contracts/agent_sandbox_policy.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::agent_runtimes::grok_test {

namespace fs = std::filesystem;

inline std::string golden(std::string_view name)
{
    return test_support::read_file(fs::path(GROK_GOLDEN_DIR) / name);
}

inline std::string replace_all(std::string text, std::string_view what, std::string_view with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A data directory of its own: the Grok runtime directory with its home, and a member workspace.
struct GrokLayout {
    GrokLayout()
        : root_(fs::canonical(dir_.path())), runtime_(root_ / "agent-runtimes/grok-build"), home_(runtime_ / "home"),
          workspace_(root_ / "agent-workspaces/m1")
    {
        fs::create_directories(home_);
        fs::create_directories(workspace_);
        environment_["GROK_HOME"] = home_.string();
        environment_["HOME"] = "/home/host";
    }

    agent_client::AgentSandboxPolicy policy() const
    {
        return agent_client::AgentSandboxPolicy(root_, workspace_, runtime_);
    }

    // Everything in the runtime directory, relative, sorted.
    std::vector<std::string> runtime_entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(runtime_))
            names.push_back(fs::relative(entry.path(), runtime_).string());
        std::ranges::sort(names);
        return names;
    }

    test_support::TempDir dir_;
    fs::path root_;
    fs::path runtime_;
    fs::path home_;
    fs::path workspace_;
    agent_client::EnvironmentMap environment_;
};

class GrokHomeTest : public ::testing::Test, public GrokLayout {};

}  // namespace talvaro::agent_runtimes::grok_test
