#pragma once

// An AgentClientFactory that gives real ACP clients speaking to the scripted fake agent, one
// process per member: each member's agent opens session "session-<member id>", confirms the mode
// and the model it is asked for, and answers every prompt with `reply_chunks` after `delay_ms`.
// For the end-to-end tests and the formation benchmark.

#include "agent_client/agent_runtime_contracts/agent_client_factory.hpp"
#include "agent_client/testing/stand_in_agent_runtime.hpp"
#include "core/task_runner.hpp"
#include "logging/main_log.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace talvaro::meeting_formation::testing {

struct FakeAcpAgentSettings {
    std::filesystem::path agent_program;  // the fake_acp_agent executable
    std::filesystem::path root;  // scenarios, records and workspaces go here
    std::vector<std::string> reply_chunks = {"Ready."};
    int delay_ms = 0;  // before each answer to session/new and session/prompt
    int prompt_answers = 1;  // prompts answered so, the setup message first; later ones wait for ever
    // When set, the answers after the setup message wait until this file exists.
    std::filesystem::path answer_gate{};
};

class AcpAgentClientFactory final : public agent_client::AgentClientFactory {
public:
    // `tasks` runs the clients' detached work; its owner keeps it until the clients are gone.
    AcpAgentClientFactory(FakeAcpAgentSettings settings, std::shared_ptr<core::TaskRunner> tasks,
                          std::shared_ptr<logging::MainLog> log);

    core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
    create(const domain::AgentType& agent_type, agent_client::CreateAgentClientOptions options) const override;
    core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
    create_with_stored_api_key(const domain::AgentType& agent_type,
                               agent_client::CreateAgentClientOptions options) const override;

    // The lines the member's agent received.
    std::filesystem::path record_of(const std::string& member_id) const;

private:
    FakeAcpAgentSettings settings_;
    std::shared_ptr<core::TaskRunner> tasks_;
    std::shared_ptr<logging::MainLog> log_;
    std::shared_ptr<agent_client::testing::StandInAgentRuntime> runtime_;
};

}  // namespace talvaro::meeting_formation::testing
