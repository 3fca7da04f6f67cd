/*
 * Declares the pairing of a member name with an agent product, and its JSON conversions in both
 * directions.
 */
#pragma once

#include "core/result.hpp"
#include "domain/agents/agent_types.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace talvaro::domain {

// The agent member a provider command acts for.
struct AgentMeetingMemberNameAndProduct {
    std::string name;
    // Only a starting value: the reader replaces it from the required key "agentProduct" or fails.
    AgentProductName agent_product = AgentProductName::ClaudeCode;
    bool operator==(const AgentMeetingMemberNameAndProduct&) const = default;
};

void to_json(nlohmann::ordered_json& out, const AgentMeetingMemberNameAndProduct& value);
std::string to_json_text(const AgentMeetingMemberNameAndProduct& value);

// Accepts the object form and the array form.
ReadResult<AgentMeetingMemberNameAndProduct> read_agent_meeting_member_name_and_product(const nlohmann::json& value);
ReadResult<AgentMeetingMemberNameAndProduct> read_agent_meeting_member_name_and_product_text(std::string_view text);

}  // namespace talvaro::domain
