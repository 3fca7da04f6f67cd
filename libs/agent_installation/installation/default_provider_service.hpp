#pragma once

// The provider service over the installation service (is the product installed), the client
// factory (does a real agent session start, and in API-key mode answer) and the sign-in
// operations. Stateless between calls: each status probe owns a client of its own.

#include "agent_installation/installation/agent_installation_service.hpp"
#include "agent_installation/installation/provider_auth_operations.hpp"
#include "agent_installation/installation/provider_readiness.hpp"
#include "agent_installation/installation/provider_service.hpp"
#include "logging/main_log.hpp"

#include <chrono>
#include <memory>

namespace talvaro::agent_installation {

struct ProviderServiceSettings {
    // Bounds a status probe, its session start included, in both modes.
    std::chrono::milliseconds readiness_limit = kReadinessLimit;
};

class DefaultProviderService final : public ProviderService {
public:
    DefaultProviderService(std::shared_ptr<const agent_client::AgentClientFactory> client_factory,
                           std::shared_ptr<AgentInstallationService> installation_service,
                           std::shared_ptr<ProviderAuthOperations> auth_operations,
                           std::shared_ptr<logging::MainLog> log, ProviderServiceSettings settings = {});

    ProviderStatus get_status(domain::AgentProvider provider,
                              std::optional<domain::AgentAuthMethod> auth_method) override;
    ProviderAvailability get_availability(domain::AgentProvider provider) override;
    ProviderAuthStatus get_auth_status(domain::AgentProvider provider) override;
    ProviderAuthStatus login(domain::AgentProvider provider, std::stop_token stop = {}) override;
    ProviderAuthStatus logout(domain::AgentProvider provider, std::stop_token stop = {}) override;
    void cancel_login(domain::AgentProvider provider) override;

private:
    enum class AuthOperation { Login, Logout };

    ProviderStatus probe_provider_readiness(domain::AgentProvider provider, bool api_key_mode,
                                            std::optional<std::string> installed_path);
    ProviderAuthStatus run_auth_operation(domain::AgentProvider provider, AuthOperation operation,
                                          std::stop_token stop);
    logging::MainLog& log() const;

    std::shared_ptr<const agent_client::AgentClientFactory> client_factory_;
    std::shared_ptr<AgentInstallationService> installation_service_;
    std::shared_ptr<ProviderAuthOperations> auth_operations_;
    std::shared_ptr<logging::MainLog> log_;
    ProviderServiceSettings settings_;
};

}  // namespace talvaro::agent_installation
