#pragma once

// What the provider screen asks of one provider: its product's readiness, its availability and
// the Host's sign-in, and the subscription sign-in and sign-out. Every answer is a payload; no
// operation fails towards its caller. Calls block their worker (a status probe starts an agent).

#include "domain/agents/agent_types.hpp"
#include "domain/contracts/agent_installation_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace talvaro::agent_installation {

struct ProviderStatus {
    domain::AgentProvider provider = domain::AgentProvider::Anthropic;
    domain::AgentInstallationState state = domain::AgentInstallationState::Missing;
    std::optional<std::string> installed_path;
    std::optional<std::string> diagnostic;
    std::optional<std::string> next_action;
    std::optional<domain::AgentAuthMethod> auth_method;
    bool operator==(const ProviderStatus&) const = default;
};

struct ProviderAvailability {
    domain::AgentProvider provider = domain::AgentProvider::Anthropic;
    bool available = false;
    bool operator==(const ProviderAvailability&) const = default;
};

enum class ProviderAuthState { LoggedIn, LoggedOut, Expired, Unavailable, ProviderError };

struct ProviderAuthStatus {
    domain::AgentProvider provider = domain::AgentProvider::Anthropic;
    ProviderAuthState state = ProviderAuthState::LoggedOut;
    std::optional<std::string> message;
    bool operator==(const ProviderAuthStatus&) const = default;
};

// "logged-in", "logged-out", "expired", "unavailable", "provider-error".
std::string_view to_wire(ProviderAuthState state);

// Fields in declaration order; absent ones are left out, never null.
void to_json(nlohmann::ordered_json& out, const ProviderStatus& value);
void to_json(nlohmann::ordered_json& out, const ProviderAvailability& value);
void to_json(nlohmann::ordered_json& out, ProviderAuthState value);
void to_json(nlohmann::ordered_json& out, const ProviderAuthStatus& value);

// The product at the provider's position ("anthropic" → "claude-code", ...), and back.
domain::AgentProductName provider_product(domain::AgentProvider provider);
domain::AgentProvider product_provider(domain::AgentProductName product);

// The agent type a readiness probe asks the factory for: the product without version, ACP, and
// the product's wire text as model name with version "runtime-configured".
domain::AgentType provider_agent_type(domain::AgentProvider provider);

// Whether the diagnostic holds one of "expired", "invalid", "revoked", "unauthorized", "401" as a
// whole word, caselessly; words are split at every character that is no Unicode letter or digit.
bool names_expired_sign_in(std::string_view diagnostic);

// The sign-in state a status stands for.
ProviderAuthStatus normalized_auth_status(const ProviderStatus& status);

class ProviderService {
public:
    virtual ~ProviderService() = default;
    // An absent method counts as subscription.
    virtual ProviderStatus get_status(domain::AgentProvider provider,
                                      std::optional<domain::AgentAuthMethod> auth_method) = 0;
    virtual ProviderAvailability get_availability(domain::AgentProvider provider) = 0;
    virtual ProviderAuthStatus get_auth_status(domain::AgentProvider provider) = 0;
    // A stop of `stop` (the caller gave up) ends the provider's sign-in program.
    virtual ProviderAuthStatus login(domain::AgentProvider provider, std::stop_token stop = {}) = 0;
    virtual ProviderAuthStatus logout(domain::AgentProvider provider, std::stop_token stop = {}) = 0;
    virtual void cancel_login(domain::AgentProvider provider) = 0;
};

}  // namespace talvaro::agent_installation
