/*
 * Answers installation and sign-in requests with fixed successful results and writes down each
 * request as a line of text. The operations pass through record, which takes the mutex itself, so
 * login and logout must release it before they get there. Tests read the two logs back as copies.
 */
#include "commands/testing/stand_in_installation_router.hpp"

namespace talvaro::commands::testing {
namespace {

// Makes an owned string, since the call texts are built with operator+.
std::string wire(domain::AgentProvider provider)
{
    return std::string(domain::to_wire(provider));
}

}  // namespace

// Locks mutex_, which is not recursive: callers must not hold it.
void StandInInstallationRouter::record(std::string call)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// Shared ending of the operations that report a signed-in provider: logs the call, then answers
// LoggedIn for the provider it was given, whatever happened before. A logout does not change later
// answers.
agent_installation::ProviderAuthStatus StandInInstallationRouter::signed_in(std::string call,
                                                                            domain::AgentProvider provider)
{
    record(std::move(call));
    return agent_installation::ProviderAuthStatus{provider, agent_installation::ProviderAuthState::LoggedIn,
                                                  std::nullopt};
}

agent_installation::AgentInstallationStatusPayload
StandInInstallationRouter::get_installation_status(domain::AgentProductName product)
{
    // The text ends with the product here, not with a provider as in the other operations.
    record("get_installation_status " + std::string(domain::to_wire(product)));
    return agent_installation::AgentInstallationStatusPayload{product, domain::AgentInstallationState::Installed,
                                                              std::nullopt, std::nullopt};
}

agent_installation::ProviderStatus
StandInInstallationRouter::get_status(const domain::AgentMeetingMemberNameAndProduct& member,
                                      domain::AgentProvider provider)
{
    // Fields are joined with single spaces, as in "get_status <provider> <member>", so tests that
    // compare whole lines depend on this order.
    record("get_status " + wire(provider) + " " + member.name);
    agent_installation::ProviderStatus status;
    status.provider = provider;
    status.state = domain::AgentInstallationState::Installed;
    return status;
}

agent_installation::ProviderAvailability StandInInstallationRouter::get_availability(domain::AgentProvider provider)
{
    record("get_availability " + wire(provider));
    return agent_installation::ProviderAvailability{provider, true};
}

agent_installation::ProviderAuthStatus StandInInstallationRouter::get_auth_status(domain::AgentProvider provider)
{
    return signed_in("get_auth_status " + wire(provider), provider);
}

agent_installation::ProviderAuthStatus
StandInInstallationRouter::login(const domain::AgentMeetingMemberNameAndProduct& member, domain::AgentProvider provider,
                                 std::stop_token stop)
{
    {
        // The inner block frees the mutex before signed_in calls record, which locks it again. A
        // default-constructed token has no stop state and logs false; one obtained from a live
        // std::stop_source logs true.
        std::lock_guard lock(mutex_);
        stoppable_.push_back(stop.stop_possible());
    }
    return signed_in("login " + wire(provider) + " " + member.name, provider);
}

agent_installation::ProviderAuthStatus
StandInInstallationRouter::login_with_api_key(const domain::AgentMeetingMemberNameAndProduct& member,
                                              domain::AgentProvider provider, std::string api_key)
{
    // The key is part of the logged line, so a test can check that it arrived unchanged.
    return signed_in("login_with_api_key " + wire(provider) + " " + member.name + " " + api_key, provider);
}

agent_installation::ProviderAuthStatus StandInInstallationRouter::logout(domain::AgentProvider provider,
                                                                         std::stop_token stop)
{
    {
        // Same scoping as in login: the lock has to end before record takes it.
        std::lock_guard lock(mutex_);
        stoppable_.push_back(stop.stop_possible());
    }
    record("logout " + wire(provider));
    return agent_installation::ProviderAuthStatus{provider, agent_installation::ProviderAuthState::LoggedOut,
                                                  std::nullopt};
}

// Only logs the request; a login returns at once here, so there is nothing to interrupt.
void StandInInstallationRouter::cancel_login(domain::AgentProvider provider)
{
    record("cancel_login " + wire(provider));
}

std::vector<std::string> StandInInstallationRouter::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// Indexes do not match those of calls(): get_status, login, logout gives three calls but two
// flags, the first of them for the login.
std::vector<bool> StandInInstallationRouter::stoppable() const
{
    std::lock_guard lock(mutex_);
    return stoppable_;
}

}  // namespace talvaro::commands::testing
