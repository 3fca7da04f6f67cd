/*
 * Declares the installation states with their wire-text and JSON conversions.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace talvaro::domain {

// The installation state of one agent product.
enum class AgentInstallationState {
    // The order is also the index into the wire-text table, so a new state needs its text at the
    // same position.
    Missing,
    Installing,
    Installed,
    AuthRequired,
    Available,
    Degraded,
    Failed,
    Repairing
};

std::string_view to_wire(AgentInstallationState value);
std::optional<AgentInstallationState> parse_agent_installation_state(std::string_view text);
void to_json(nlohmann::json& out, AgentInstallationState value);
void to_json(nlohmann::ordered_json& out, AgentInstallationState value);

}  // namespace talvaro::domain
