#pragma once

// What the provider commands ask of the installation router. The provider service's typed
// records do not exist yet, so each answer is the record's wire form as the interface reads it
// (a ProviderAvailability, ProviderStatus or ProviderAuthStatus object).

#include "domain/agents/agent_types.hpp"
#include "domain/contracts/agent_meeting_member_name_and_product.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::commands {

class InstallationRouter {
public:
    virtual ~InstallationRouter() = default;

    // None of them fails: a failed sign-in is a state inside the answer.
    virtual nlohmann::ordered_json get_availability(domain::AgentProvider provider) = 0;
    virtual nlohmann::ordered_json get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                                              domain::AgentProvider provider) = 0;
    virtual nlohmann::ordered_json get_auth_status(domain::AgentProvider provider) = 0;
    virtual nlohmann::ordered_json login(const domain::AgentMeetingMemberNameAndProduct& member,
                                         domain::AgentProvider provider) = 0;
    virtual void cancel_login(domain::AgentProvider provider) = 0;
    virtual nlohmann::ordered_json logout(domain::AgentProvider provider) = 0;
    virtual nlohmann::ordered_json login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                                      domain::AgentProvider provider, std::string api_key) = 0;
};

}  // namespace talvaro::commands
