#pragma once

// Stands in for the installation router until the provider service exists: records each call
// and answers a fixed auth status naming the provider.

#include "commands/installation_router_contract.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace talvaro::commands::testing {

class StandInInstallationRouter final : public InstallationRouter {
public:
    nlohmann::ordered_json get_availability(domain::AgentProvider provider) override;
    nlohmann::ordered_json get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                                      domain::AgentProvider provider) override;
    nlohmann::ordered_json get_auth_status(domain::AgentProvider provider) override;
    nlohmann::ordered_json login(const domain::AgentMeetingMemberNameAndProduct& member,
                                 domain::AgentProvider provider) override;
    void cancel_login(domain::AgentProvider provider) override;
    nlohmann::ordered_json logout(domain::AgentProvider provider) override;
    nlohmann::ordered_json login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                              domain::AgentProvider provider, std::string api_key) override;

    // "operation provider [member] [key]" per call, in call order.
    std::vector<std::string> calls() const;

private:
    nlohmann::ordered_json record(std::string call, domain::AgentProvider provider);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace talvaro::commands::testing
