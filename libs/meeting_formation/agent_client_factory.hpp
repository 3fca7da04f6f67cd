#pragma once

// What meeting formation asks of the agent client factory: one ready client per member, built
// from the member's agent type and these options. The factory starts no process.

#include "agent_client/agent_client.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvaro::meeting_formation {

struct CreateAgentClientOptions {
    std::optional<agent_client::MeetingInteractionContext> interaction_context;
    std::vector<std::string> shared_directories;
    // Each skill as (name, content), the agent client's form.
    std::vector<std::pair<std::string, std::string>> common_skills;

    CreateAgentClientOptions with_interaction_context(agent_client::MeetingInteractionContext context) &&
    {
        interaction_context = std::move(context);
        return std::move(*this);
    }
    CreateAgentClientOptions with_shared_directories(std::vector<std::string> directories) &&
    {
        shared_directories = std::move(directories);
        return std::move(*this);
    }
    CreateAgentClientOptions with_common_skills(std::vector<std::pair<std::string, std::string>> skills) &&
    {
        common_skills = std::move(skills);
        return std::move(*this);
    }
};

class AgentClientFactory {
public:
    virtual ~AgentClientFactory() = default;

    virtual core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
    create(domain::AgentType agent_type, CreateAgentClientOptions options) = 0;
    // The client's environment is completed from the stored API key of the product's provider.
    virtual core::Result<std::shared_ptr<agent_client::AgentClient>, agent_client::AgentClientError>
    create_with_stored_api_key(domain::AgentType agent_type, CreateAgentClientOptions options) = 0;
};

}  // namespace talvaro::meeting_formation
