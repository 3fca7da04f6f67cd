#pragma once

// Stands in for the installation router: records each call and answers records naming the
// provider (available, installed, signed in).

#include "agent_installation/installation/installation_router.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace talvaro::commands::testing {

class StandInInstallationRouter final : public agent_installation::InstallationRouter {
public:
    agent_installation::AgentInstallationStatusPayload
    get_installation_status(domain::AgentProductName product) override;
    agent_installation::ProviderStatus get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                                                  domain::AgentProvider provider) override;
    agent_installation::ProviderAvailability get_availability(domain::AgentProvider provider) override;
    agent_installation::ProviderAuthStatus get_auth_status(domain::AgentProvider provider) override;
    agent_installation::ProviderAuthStatus login(const domain::AgentMeetingMemberNameAndProduct& member,
                                                 domain::AgentProvider provider, std::stop_token stop = {}) override;
    agent_installation::ProviderAuthStatus login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                                              domain::AgentProvider provider,
                                                              std::string api_key) override;
    agent_installation::ProviderAuthStatus logout(domain::AgentProvider provider, std::stop_token stop = {}) override;
    void cancel_login(domain::AgentProvider provider) override;

    // "operation provider [member] [key]" per call, in call order.
    std::vector<std::string> calls() const;
    // Per login and logout, in call order: whether its stop token could ever be stopped.
    std::vector<bool> stoppable() const;

private:
    void record(std::string call);
    agent_installation::ProviderAuthStatus signed_in(std::string call, domain::AgentProvider provider);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<bool> stoppable_;
};

}  // namespace talvaro::commands::testing
