#pragma once

// A data root with the managed Node, the Claude and Codex adapters, a Codex executable and a Grok
// executable, all stand-ins: the Node runs the fake ACP agent, or, for the adapter's command line,
// the case's "claude.sh"; Codex runs "codex.sh"; Grok runs "grok.sh" to sign in and out and the
// fake agent otherwise. Each records what it was started with beside the scripts.

#include "agent_installation/installation/provider_readiness.hpp"
#include "agent_runtimes/agent_client_factory.hpp"
#include "api_key_storage/api_key_storage_contracts.hpp"
#include "core/task_runner.hpp"
#include "logging/testing/capturing_main_log.hpp"
#include "support/environment_variable.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvaro::agent_installation::provider_testing {

class ProviderTree : public ::testing::Test {
protected:
    ProviderTree();

    std::filesystem::path root() const { return base_ / "data"; }
    std::filesystem::path scripts() const { return base_ / "scripts"; }
    std::filesystem::path codex_executable() const
    {
        return root() / "agents/codex/node_modules/@openai/codex/bin/codex.js";
    }
    agent_runtimes::RuntimePaths paths() const { return {root(), std::nullopt}; }

    // The body of a stand-in sign-in program ("claude.sh", "codex.sh" or "grok.sh").
    void script(std::string_view name, std::string_view body) const;
    // The agent's scenario: answers initialize, session/new and the mode settings; with `prompt`
    // it answers "session/prompt" with that JSON (null: never); `mode` is the product's session mode.
    void scenario(const nlohmann::json& session_new, std::optional<nlohmann::json> prompt = nlohmann::json::object(),
                  std::string mode = "acceptEdits");
    // Methods the fake agent received.
    bool agent_received(std::string_view method) const;
    bool agent_started() const;
    // The environment the agent was last started with.
    std::map<std::string, std::string> agent_environment() const;

    std::shared_ptr<const agent_client::AgentClientFactory> factory() const;

    std::shared_ptr<core::TaskRunner> tasks_ = std::make_shared<core::TaskRunner>();
    test_support::TempDir dir_;
    std::filesystem::path base_;
    test_support::ScopedEnvironmentVariable home_variable_;
    test_support::ScopedEnvironmentVariable no_browser_{"NO_BROWSER", std::nullopt};
    std::shared_ptr<logging::CapturingMainLog> log_ = std::make_shared<logging::CapturingMainLog>();
    std::shared_ptr<api_key_storage::PersistentApiKeyStore> store_;
};

}  // namespace talvaro::agent_installation::provider_testing
