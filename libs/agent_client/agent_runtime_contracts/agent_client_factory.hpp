#pragma once

// What the users of agent clients (meeting formation, agent installation) ask of the agent
// runtimes: one ready client for an agent type, built from these options. The runtimes implement
// it; no process starts until the client's session does.

#include "agent_client/acp/acp_agent_client/options.hpp"
#include "agent_client/acp/app_runtime_env.hpp"
#include "agent_client/agent_client.hpp"
#include "agent_client/agent_client_error.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvaro::agent_client {

struct CommonSkill {
    std::string name;
    std::string text;
};

// What a caller may ask of the factory; every field is empty by default.
struct CreateAgentClientOptions {
    // Must resolve to the member's assigned workspace.
    std::optional<std::filesystem::path> working_directory;
    // Variables for the agent process, filtered by the product's allow-list.
    EnvironmentMap environment;
    // Absent: the product's mode.
    std::optional<std::string> session_mode;
    // Absent: the factory's broker.
    std::optional<AgentInteractionBroker> interaction_broker;
    // The meeting and member the client serves; decides the workspace.
    std::optional<MeetingInteractionContext> interaction_context;
    // Replaces the product's own sign-in recovery.
    std::shared_ptr<const ReloginHandler> auth_recovery;
    // Canonical directories the Host shares with the agent.
    std::vector<std::filesystem::path> shared_directories;
    // Not available in this build: any entry fails client creation.
    std::vector<CommonSkill> common_skills;
    // Only an explicit false keeps the client from opening an interactive sign-in.
    std::optional<bool> interactive_login;
    // The product whose session conventions the client follows; absent: the member's own.
    std::optional<domain::AgentProductName> session_dialect;

    CreateAgentClientOptions with_common_skills(std::vector<CommonSkill> skills) &&
    {
        common_skills = std::move(skills);
        return std::move(*this);
    }
    CreateAgentClientOptions with_shared_directories(std::vector<std::filesystem::path> directories) &&
    {
        shared_directories = std::move(directories);
        return std::move(*this);
    }
    CreateAgentClientOptions with_interaction_context(MeetingInteractionContext context) &&
    {
        interaction_context = std::move(context);
        return std::move(*this);
    }
};

class AgentClientFactory {
public:
    virtual ~AgentClientFactory() = default;

    // A client that uses no stored API key.
    virtual core::Result<std::shared_ptr<AgentClient>, AgentClientError>
    create(const domain::AgentType& agent_type, CreateAgentClientOptions options) const = 0;

    // A client whose environment gets the stored API key of the product's provider when its
    // session starts, and which never opens an interactive sign-in. A key that cannot be had
    // fails the session start, not this call.
    virtual core::Result<std::shared_ptr<AgentClient>, AgentClientError>
    create_with_stored_api_key(const domain::AgentType& agent_type, CreateAgentClientOptions options) const = 0;
};

}  // namespace talvaro::agent_client
