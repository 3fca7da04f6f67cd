/*
 * Answers whether a provider can be used and runs its sign-in and sign-out. A status question
 * passes two gates: the installation service must report the product as present, and then a newly
 * created client must pass a readiness probe. Availability and auth status are both derived from
 * that same path, and a completed sign-in goes through it once more to learn its outcome. Sign-in
 * and sign-out themselves are handed to the auth operations, with a log entry before and after.
 */
#include "agent_installation/installation/default_provider_service.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace talvaro::agent_installation {

namespace {

using domain::AgentInstallationState;

nlohmann::json auth_meta(domain::AgentProvider provider, std::string_view operation)
{
    // Every inner pair starts with a string, so nlohmann reads the outer braces as an object with
    // three keys rather than as an array.
    return {{"subsystem", "provider-auth"}, {"provider", domain::to_wire(provider)}, {"operation", operation}};
}

}  // namespace

DefaultProviderService::DefaultProviderService(std::shared_ptr<const agent_client::AgentClientFactory> client_factory,
                                               std::shared_ptr<AgentInstallationService> installation_service,
                                               std::shared_ptr<ProviderAuthOperations> auth_operations,
                                               std::shared_ptr<logging::MainLog> log, ProviderServiceSettings settings)
    : client_factory_(std::move(client_factory)), installation_service_(std::move(installation_service)),
      auth_operations_(std::move(auth_operations)),
      log_(logging::require_log(std::move(log), "DefaultProviderService")), settings_(settings)
{
}

logging::MainLog& DefaultProviderService::log() const
{
    return *log_;
}

ProviderStatus DefaultProviderService::get_status(domain::AgentProvider provider,
                                                  std::optional<domain::AgentAuthMethod> auth_method)
{
    auto installation = installation_service_->get_status(provider_product(provider));
    // Installed and AuthRequired are the states worth a probe. Any other, Failed for instance, is
    // returned as it stands without starting a client; the installation error becomes the
    // diagnostic, and no auth method is reported because none was tried.
    if (installation.state != AgentInstallationState::Installed &&
        installation.state != AgentInstallationState::AuthRequired) {
        return ProviderStatus{
            provider,     installation.state, std::move(installation.installed_path), std::move(installation.error),
            std::nullopt, std::nullopt};
    }
    // An absent method compares unequal to ApiKey, so nullopt is probed as a subscription.
    const bool api_key_mode = auth_method == domain::AgentAuthMethod::ApiKey;
    return probe_provider_readiness(provider, api_key_mode, std::move(installation.installed_path));
}

ProviderStatus DefaultProviderService::probe_provider_readiness(domain::AgentProvider provider, bool api_key_mode,
                                                                std::optional<std::string> installed_path)
{
    // A status question never opens an interactive sign-in: a refused sign-in is the answer.
    agent_client::CreateAgentClientOptions options;
    options.interactive_login = false;
    auto client = create_client(*client_factory_, provider, api_key_mode, std::move(options));
    if (!client)
        return provider_readiness_failure(provider, ReadinessError{std::move(client.error())},
                                          std::move(installed_path), api_key_mode);
    const auto probed = run_probe(**client, api_key_mode, settings_.readiness_limit,
                                  api_key_mode ? kApiKeyReadinessTimedOut : kReadinessTimedOut);
    if (!probed)
        return provider_readiness_failure(provider, probed.error(), std::move(installed_path), api_key_mode);
    // Of the exits here, only this one sets Available itself, and the method it reports is the one
    // just probed.
    return ProviderStatus{provider,
                          AgentInstallationState::Available,
                          std::move(installed_path),
                          std::nullopt,
                          std::nullopt,
                          api_key_mode ? domain::AgentAuthMethod::ApiKey : domain::AgentAuthMethod::Subscription};
}

ProviderAvailability DefaultProviderService::get_availability(domain::AgentProvider provider)
{
    // Costs a full probe rather than a lookup when the product is installed. It asks without a
    // method, so a provider that works only with an API key is judged here by its subscription
    // session.
    const auto status = get_status(provider, std::nullopt);
    return ProviderAvailability{provider, status.state == AgentInstallationState::Available};
}

ProviderAuthStatus DefaultProviderService::get_auth_status(domain::AgentProvider provider)
{
    return normalized_auth_status(get_status(provider, std::nullopt));
}

ProviderAuthStatus DefaultProviderService::login(domain::AgentProvider provider, std::stop_token stop)
{
    return run_auth_operation(provider, AuthOperation::Login, std::move(stop));
}

ProviderAuthStatus DefaultProviderService::logout(domain::AgentProvider provider, std::stop_token stop)
{
    return run_auth_operation(provider, AuthOperation::Logout, std::move(stop));
}

ProviderAuthStatus DefaultProviderService::run_auth_operation(domain::AgentProvider provider, AuthOperation operation,
                                                              std::stop_token stop)
{
    const bool signing_in = operation == AuthOperation::Login;
    auto meta = auth_meta(provider, signing_in ? "login" : "logout");
    log().info("provider:auth:start", meta);
    const auto done = signing_in ? auth_operations_->login(provider, std::move(stop))
                                 : auth_operations_->logout(provider, std::move(stop));
    if (!done) {
        // The error text stays out of the log: a program's output may quote what it was given.
        log().warn("provider:auth:failed", meta);
        // A failed operation ends here without a probe, and the caller does receive the error
        // text.
        return ProviderAuthStatus{provider, ProviderAuthState::ProviderError, done.error().display()};
    }
    // A finished sign-in is followed by a new probe, so the answer is what that probe finds and
    // not the mere success of the operation. A finished sign-out answers LoggedOut directly, with
    // no probe.
    auto status = signing_in ? get_auth_status(provider)
                             : ProviderAuthStatus{provider, ProviderAuthState::LoggedOut, std::nullopt};
    // Added only at this point, so the start and failed entries carry no state.
    meta["state"] = to_wire(status.state);
    log().info("provider:auth:complete", meta);
    return status;
}

void DefaultProviderService::cancel_login(domain::AgentProvider provider)
{
    // Cancelling what has already ended is no failure worth reporting.
    core::discard(auth_operations_->cancel_login(provider));
}

}  // namespace talvaro::agent_installation
