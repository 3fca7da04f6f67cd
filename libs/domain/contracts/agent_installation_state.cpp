/*
 * Maps installation states to wire texts and back through one table, which the JSON writers also
 * use.
 */
#include "domain/contracts/agent_installation_state.hpp"

#include "domain/detail/record_field_reader.hpp"

#include <array>

namespace talvaro::domain {

namespace {
// Indexed by the enum's numeric value, so the order must follow the declaration: Installed is 2
// and gives "installed".
constexpr std::array<std::string_view, 8> kInstallationStateTexts{
    "missing", "installing", "installed", "auth-required", "available", "degraded", "failed", "repairing"};
}

std::string_view to_wire(AgentInstallationState value)
{
    return kInstallationStateTexts[static_cast<std::size_t>(value)];
}

std::optional<AgentInstallationState> parse_agent_installation_state(std::string_view text)
{
    return detail::parse_enum<AgentInstallationState>(text, kInstallationStateTexts);
}

void to_json(nlohmann::json& out, AgentInstallationState value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, AgentInstallationState value)
{
    out = to_wire(value);
}

}  // namespace talvaro::domain
