#pragma once

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::domain {

// One model configuration of an agent product. On the wire an absent reasoning or speed is
// written as null; the key is always there.
struct SupportedModelConfigurations {
    AgentProductName agent_product = AgentProductName::ClaudeCode;
    std::string model;
    std::optional<std::string> reasoning;  // "low", "medium", "high", "xhigh", "max", "ultra"
    std::optional<std::string> speed;  // "standard", "fast"
    bool operator==(const SupportedModelConfigurations&) const = default;
};

void to_json(nlohmann::ordered_json& out, const SupportedModelConfigurations& value);
std::string to_json_text(const SupportedModelConfigurations& value);

// An object (unknown keys skipped) or an array of the four values in order.
ReadResult<SupportedModelConfigurations> read_supported_model_configurations(const nlohmann::json& value);
ReadResult<SupportedModelConfigurations> read_supported_model_configurations_text(std::string_view text);

// The compiled-in table. Every view stays valid for the whole run; concurrent first callers are
// safe (each collection is built once).
std::span<const SupportedModelConfigurations>
get_supported_model_configurations_for_agent_product(AgentProductName product);
// All rows: the Codex list, then Claude Code, then Grok.
std::span<const SupportedModelConfigurations> supported_model_configurations();
// Each model id of the product once, in order of first appearance.
std::vector<std::string> supported_model_ids_for_agent_product(AgentProductName product);
bool is_supported_model_configuration(const SupportedModelConfigurations& configuration);
// The model id the provider's agent expects (Grok's fast build has its own id).
std::string_view provider_model_id(const SupportedModelConfigurations& configuration);

const std::map<AgentProductName, SupportedModelConfigurations>& default_model_configurations();
const SupportedModelConfigurations& default_model_configuration(AgentProductName product);

}  // namespace talvaro::domain
