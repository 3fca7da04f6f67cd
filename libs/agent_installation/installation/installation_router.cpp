/*
 * Routes provider commands to the services and ties them to a meeting member where the sign-in
 * method matters. A status question turns the member into an id, loads the method saved under that
 * id and passes it on to the provider service. Both kinds of sign-in run first and then share one
 * step that saves the method. Store errors on either path are logged and turned into an ordinary
 * status value.
 */
#include "agent_installation/installation/installation_router.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace talvaro::agent_installation {

DefaultInstallationRouter::DefaultInstallationRouter(
    std::shared_ptr<ProviderService> provider_service, std::shared_ptr<AgentInstallationService> installation_service,
    std::shared_ptr<ProviderApiKeyService> api_key_service,
    std::shared_ptr<agent_persistence::AgentAuthMethodStore> auth_method_store,
    std::shared_ptr<agent_persistence::AgentMeetingMemberStore> member_store, std::shared_ptr<logging::MainLog> log)
    : provider_service_(std::move(provider_service)), installation_service_(std::move(installation_service)),
      api_key_service_(std::move(api_key_service)), auth_method_store_(std::move(auth_method_store)),
      member_store_(std::move(member_store)), log_(logging::require_log(std::move(log), "DefaultInstallationRouter"))
{
}

AgentInstallationStatusPayload DefaultInstallationRouter::get_installation_status(domain::AgentProductName product)
{
    // Asks the installation service directly, so no client is probed and no member is needed.
    return installation_service_->get_status(product);
}

ProviderStatus DefaultInstallationRouter::get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                                                     domain::AgentProvider provider)
{
    // The lookup creates the member when there is none yet, so even a status question can write to
    // the store.
    const auto member_id = member_store_->find_or_create_agent_meeting_member_id(member);
    if (!member_id)
        return provider_error_status(provider, member_id.error());
    const auto method = auth_method_store_->load(*member_id);
    if (!method)
        return provider_error_status(provider, method.error());
    // The load can succeed and still hold no method. A member who never signed in is therefore
    // asked about as Subscription, while a load that failed has already returned above.
    return provider_service_->get_status(provider, method->value_or(domain::AgentAuthMethod::Subscription));
}

ProviderAvailability DefaultInstallationRouter::get_availability(domain::AgentProvider provider)
{
    return provider_service_->get_availability(provider);
}

ProviderAuthStatus DefaultInstallationRouter::get_auth_status(domain::AgentProvider provider)
{
    return provider_service_->get_auth_status(provider);
}

ProviderAuthStatus DefaultInstallationRouter::login(const domain::AgentMeetingMemberNameAndProduct& member,
                                                    domain::AgentProvider provider, std::stop_token stop)
{
    // The login call is an argument, so it has run to its end before remember_method starts; a
    // method is never saved ahead of the sign-in it stands for.
    return remember_method(member, provider, domain::AgentAuthMethod::Subscription,
                           provider_service_->login(provider, std::move(stop)));
}

ProviderAuthStatus DefaultInstallationRouter::login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                                                 domain::AgentProvider provider, std::string api_key)
{
    // The key goes to the API key service alone; what is saved for the member is just the ApiKey
    // method.
    return remember_method(member, provider, domain::AgentAuthMethod::ApiKey,
                           api_key_service_->login(provider, api_key));
}

ProviderAuthStatus DefaultInstallationRouter::logout(domain::AgentProvider provider, std::stop_token stop)
{
    return provider_service_->logout(provider, std::move(stop));
}

void DefaultInstallationRouter::cancel_login(domain::AgentProvider provider)
{
    provider_service_->cancel_login(provider);
}

ProviderAuthStatus DefaultInstallationRouter::remember_method(const domain::AgentMeetingMemberNameAndProduct& member,
                                                              domain::AgentProvider provider,
                                                              domain::AgentAuthMethod method,
                                                              ProviderAuthStatus signed_in)
{
    // Any outcome but LoggedIn goes back unchanged and touches neither store. A member saved with
    // Subscription whose API key sign-in ends in ProviderError thus keeps Subscription.
    if (signed_in.state != ProviderAuthState::LoggedIn)
        return signed_in;
    const auto member_id = member_store_->find_or_create_agent_meeting_member_id(member);
    if (!member_id)
        return provider_error_auth_status(provider, member_id.error());
    // The provider is already signed in at this point and is not signed out again when saving
    // fails. The caller then sees ProviderError, and the next status question uses whatever method
    // the store holds.
    if (auto saved = auth_method_store_->save(*member_id, method); !saved)
        return provider_error_auth_status(provider, saved.error());
    return signed_in;
}

void DefaultInstallationRouter::log_persistence_error(domain::AgentProvider provider,
                                                      const agent_persistence::AgentStoreError& error)
{
    log_->error("provider:auth:persistence-failed",
                {{"subsystem", "provider-auth"}, {"provider", domain::to_wire(provider)}, {"error", error.display()}});
}

ProviderStatus DefaultInstallationRouter::provider_error_status(domain::AgentProvider provider,
                                                                const agent_persistence::AgentStoreError& error)
{
    log_persistence_error(provider, error);
    // Starts from the defaults and fills in three fields, so no path, next action or auth method
    // is set in the answer. Failed here means that a store could not be read or written, not that
    // an installation went wrong.
    ProviderStatus status;
    status.provider = provider;
    status.state = domain::AgentInstallationState::Failed;
    status.diagnostic = error.display();
    return status;
}

ProviderAuthStatus
DefaultInstallationRouter::provider_error_auth_status(domain::AgentProvider provider,
                                                      const agent_persistence::AgentStoreError& error)
{
    log_persistence_error(provider, error);
    return ProviderAuthStatus{provider, ProviderAuthState::ProviderError, error.display()};
}

}  // namespace talvaro::agent_installation
