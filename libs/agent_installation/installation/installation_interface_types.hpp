#pragma once

#include "core/result.hpp"
#include "domain/interface_types/interface_type_registry.hpp"

namespace talvaro::agent_installation {

// Registers the installation payloads (AgentInstallationStatusPayload, AgentInstallationRequest)
// and the provider payloads (ProviderStatus, ProviderAvailability, ProviderAuthState,
// ProviderAuthStatus), after the domain's records they refer to.
core::Result<void, domain::InterfaceTypeError>
register_installation_interface_types(domain::InterfaceTypeRegistry& registry);

}  // namespace talvaro::agent_installation
