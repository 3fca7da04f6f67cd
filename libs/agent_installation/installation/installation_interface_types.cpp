/*
 * Describes the installation and provider payloads as TypeScript types and hands them to the
 * interface type registry. The descriptions are built as one list, in which types refer to each
 * other and to domain types by name, and are then registered in list order until one is refused.
 */
#include "agent_installation/installation/installation_interface_types.hpp"

#include "agent_installation/installation/provider_service.hpp"

#include <string>
#include <vector>

namespace talvaro::agent_installation {
namespace {

using domain::InterfaceTypeDescription;
using domain::ts_optional;
using domain::ts_optional_nullable;
using domain::ts_required;
using domain::TsType;

// These strings tell the registry which header a type is attributed to: the first serves the two
// installation payloads, the second the four provider types.
constexpr const char* kInstallationSite = "agent_installation/installation/ipc";
constexpr const char* kProviderSite = "agent_installation/installation/provider_service";

// The words come from to_wire, so the union follows the wire spelling by itself. The list of
// states does not: a new ProviderAuthState must be added here by hand, or the union lacks its
// word.
TsType auth_states()
{
    std::vector<std::string> words;
    for (const auto state : {ProviderAuthState::LoggedIn, ProviderAuthState::LoggedOut, ProviderAuthState::Expired,
                             ProviderAuthState::Unavailable, ProviderAuthState::ProviderError})
        words.emplace_back(to_wire(state));
    return TsType::literal_union(std::move(words));
}

std::vector<InterfaceTypeDescription> installation_descriptions()
{
    using T = TsType;
    // References are plain strings that the compiler cannot check, so renaming a type means
    // changing each reference to it as well.
    const auto ref = [](std::string name) { return T::reference(std::move(name)); };
    return {
        {"AgentInstallationStatusPayload", kInstallationSite,
         T::object({ts_required("agentProduct", ref("AgentProductName")),
                    ts_required("state", ref("AgentInstallationState")), ts_optional("installedPath", T::string()),
                    ts_optional("error", T::string())})},
        {"AgentInstallationRequest", kInstallationSite,
         T::object({ts_required("agentProduct", ref("AgentProductName")), ts_required("consent", T::boolean())})},
        {"ProviderStatus", kProviderSite,
         T::object({ts_required("provider", ref("AgentProvider")), ts_required("state", ref("AgentInstallationState")),
                    ts_optional_nullable("installedPath", T::string()), ts_optional_nullable("diagnostic", T::string()),
                    ts_optional_nullable("nextAction", T::string()),
                    ts_optional_nullable("authMethod", ref("AgentAuthMethod"))})},
        {"ProviderAvailability", kProviderSite,
         T::object({ts_required("provider", ref("AgentProvider")), ts_required("available", T::boolean())})},
        {"ProviderAuthState", kProviderSite, auth_states()},
        {"ProviderAuthStatus", kProviderSite,
         T::object({ts_required("provider", ref("AgentProvider")), ts_required("state", ref("ProviderAuthState")),
                    ts_optional_nullable("message", T::string())})},
    };
}

}  // namespace

core::Result<void, domain::InterfaceTypeError>
register_installation_interface_types(domain::InterfaceTypeRegistry& registry)
{
    // TRY returns the first error at once. Descriptions registered before it are not taken back
    // here, and the later ones are never offered.
    for (auto& description : installation_descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::agent_installation
