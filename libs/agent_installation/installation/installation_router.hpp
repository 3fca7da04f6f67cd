/*
 * Declares the router interface that callers program against and its default implementation over
 * three services and two stores. Operations that depend on how a member signs in take the member,
 * while the others take only a provider or product. Failures travel inside the returned status
 * values, so callers must look at the state and not wait for an error.
 */
#pragma once

// The entry of the provider commands: forwards installation and provider questions, resolves the
// meeting member a sign-in belongs to, and records the member's sign-in method once a sign-in has
// succeeded. Holds no state of its own; no operation fails towards its caller.

#include "agent_installation/installation/agent_installation_service.hpp"
#include "agent_installation/installation/provider_api_key_service.hpp"
#include "agent_installation/installation/provider_service.hpp"
#include "agent_persistence/agent_store_contracts.hpp"
#include "domain/contracts/agent_meeting_member_name_and_product.hpp"
#include "logging/main_log.hpp"

#include <memory>
#include <stop_token>
#include <string>

namespace talvaro::agent_installation {

// Outcomes are plain values: a store failure arrives as Failed in a ProviderStatus or as
// ProviderError in a ProviderAuthStatus, with the text in its diagnostic or message.
class InstallationRouter {
public:
    virtual ~InstallationRouter() = default;
    virtual AgentInstallationStatusPayload get_installation_status(domain::AgentProductName product) = 0;
    // The member decides which sign-in method is tested, so two members can get different answers
    // for the same provider.
    virtual ProviderStatus get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                                      domain::AgentProvider provider) = 0;
    virtual ProviderAvailability get_availability(domain::AgentProvider provider) = 0;
    // Takes no member and so cannot consult a saved method; the default router's answer may differ
    // from get_status for a member who uses an API key.
    virtual ProviderAuthStatus get_auth_status(domain::AgentProvider provider) = 0;
    // A stop of `stop` ends a sign-in program still running.
    virtual ProviderAuthStatus login(const domain::AgentMeetingMemberNameAndProduct& member,
                                     domain::AgentProvider provider, std::stop_token stop = {}) = 0;
    // Unlike login it takes no stop token, so a caller has no means here to end it early.
    virtual ProviderAuthStatus login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                                  domain::AgentProvider provider, std::string api_key) = 0;
    // The member's saved sign-in method is left as it is.
    virtual ProviderAuthStatus logout(domain::AgentProvider provider, std::stop_token stop = {}) = 0;
    // Names the provider alone, so it cannot single out the sign-in of one member.
    virtual void cancel_login(domain::AgentProvider provider) = 0;
};

class DefaultInstallationRouter final : public InstallationRouter {
public:
    DefaultInstallationRouter(std::shared_ptr<ProviderService> provider_service,
                              std::shared_ptr<AgentInstallationService> installation_service,
                              std::shared_ptr<ProviderApiKeyService> api_key_service,
                              std::shared_ptr<agent_persistence::AgentAuthMethodStore> auth_method_store,
                              std::shared_ptr<agent_persistence::AgentMeetingMemberStore> member_store,
                              std::shared_ptr<logging::MainLog> log);

    AgentInstallationStatusPayload get_installation_status(domain::AgentProductName product) override;
    ProviderStatus get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                              domain::AgentProvider provider) override;
    ProviderAvailability get_availability(domain::AgentProvider provider) override;
    ProviderAuthStatus get_auth_status(domain::AgentProvider provider) override;
    // Default arguments are chosen by the static type of the caller's pointer, not by the
    // override, so this one must stay equal to the one in the base class. An empty stop token
    // never reports a stop.
    ProviderAuthStatus login(const domain::AgentMeetingMemberNameAndProduct& member, domain::AgentProvider provider,
                             std::stop_token stop = {}) override;
    ProviderAuthStatus login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                          domain::AgentProvider provider, std::string api_key) override;
    ProviderAuthStatus logout(domain::AgentProvider provider, std::stop_token stop = {}) override;
    void cancel_login(domain::AgentProvider provider) override;

private:
    // Expects the result of a sign-in that has already ended, and returns it untouched unless
    // saving the method fails.
    ProviderAuthStatus remember_method(const domain::AgentMeetingMemberNameAndProduct& member,
                                       domain::AgentProvider provider, domain::AgentAuthMethod method,
                                       ProviderAuthStatus signed_in);
    // This and its auth counterpart log the error before building the answer, so callers need not
    // log it again.
    ProviderStatus provider_error_status(domain::AgentProvider provider,
                                         const agent_persistence::AgentStoreError& error);
    ProviderAuthStatus provider_error_auth_status(domain::AgentProvider provider,
                                                  const agent_persistence::AgentStoreError& error);
    void log_persistence_error(domain::AgentProvider provider, const agent_persistence::AgentStoreError& error);

    // The services and stores are used without a null check, so the constructor must be given real
    // objects.
    std::shared_ptr<ProviderService> provider_service_;
    std::shared_ptr<AgentInstallationService> installation_service_;
    std::shared_ptr<ProviderApiKeyService> api_key_service_;
    // Keyed by the id that member_store_ hands out, so a member must be resolved there before a
    // method can be loaded or saved.
    std::shared_ptr<agent_persistence::AgentAuthMethodStore> auth_method_store_;
    std::shared_ptr<agent_persistence::AgentMeetingMemberStore> member_store_;
    std::shared_ptr<logging::MainLog> log_;
};

}  // namespace talvaro::agent_installation
