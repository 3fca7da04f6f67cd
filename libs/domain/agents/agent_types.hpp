#pragma once

#include "core/result.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::domain {

// Enumerations compare and sort by declaration order; that order is also the order of the
// per-product tables and of their interface descriptions.

enum class AgentProvider { Anthropic, OpenAi, Xai };
enum class AgentProductName { ClaudeCode, Codex, GrokBuild };
enum class AgentProtocol { Acp, Mcp, DirectApi };
enum class AgentAuthMethod { Subscription, ApiKey };

struct AgentLlm {
    std::string name;
    std::string version;
    bool operator==(const AgentLlm&) const = default;
};

struct AgentProduct {
    AgentProductName name = AgentProductName::ClaudeCode;
    std::optional<std::string> version;
    bool operator==(const AgentProduct&) const = default;
};

struct AgentType {
    AgentProvider provider = AgentProvider::Anthropic;
    std::optional<AgentProduct> product;
    AgentProtocol protocol = AgentProtocol::Acp;
    AgentLlm llm;
    bool operator==(const AgentType&) const = default;
};

// A member as the Host chose it for a meeting.
struct AgentMember {
    std::string id;
    std::string name;
    AgentType agent_type;
    std::optional<AgentAuthMethod> auth_method;
    bool operator==(const AgentMember&) const = default;
};

// Wire texts: "anthropic", "claude-code", "acp", "api-key", ...
std::string_view to_wire(AgentProvider value);
std::string_view to_wire(AgentProductName value);
std::string_view to_wire(AgentProtocol value);
std::string_view to_wire(AgentAuthMethod value);

// Exact, case-sensitive match of a wire text (for values stored as text, e.g. in the database).
std::optional<AgentProvider> parse_agent_provider(std::string_view text);
std::optional<AgentProductName> parse_agent_product_name(std::string_view text);
std::optional<AgentProtocol> parse_agent_protocol(std::string_view text);
std::optional<AgentAuthMethod> parse_agent_auth_method(std::string_view text);

// Enumerator names for diagnostic texts: "ClaudeCode", "GrokBuild", "Acp", "DirectApi".
std::string_view debug_name(AgentProductName value);
std::string_view debug_name(AgentProtocol value);

// JSON writing (compact, keys in declared order, absent optional fields left out). The to_json
// overloads let nlohmann embed these values: `nlohmann::ordered_json j = member;`.
void to_json(nlohmann::json& out, AgentProvider value);
void to_json(nlohmann::json& out, AgentProductName value);
void to_json(nlohmann::json& out, AgentProtocol value);
void to_json(nlohmann::json& out, AgentAuthMethod value);
void to_json(nlohmann::ordered_json& out, AgentProvider value);
void to_json(nlohmann::ordered_json& out, AgentProductName value);
void to_json(nlohmann::ordered_json& out, AgentProtocol value);
void to_json(nlohmann::ordered_json& out, AgentAuthMethod value);
void to_json(nlohmann::ordered_json& out, const AgentLlm& value);
void to_json(nlohmann::ordered_json& out, const AgentProduct& value);
void to_json(nlohmann::ordered_json& out, const AgentType& value);
void to_json(nlohmann::ordered_json& out, const AgentMember& value);

std::string to_json_text(const AgentLlm& value);
std::string to_json_text(const AgentProduct& value);
std::string to_json_text(const AgentType& value);
std::string to_json_text(const AgentMember& value);

// Reading from a parsed value tree (command arguments). An enumeration is its wire text or a
// one-key object {"<text>": null}; a record is an object (unknown keys skipped) or an array of
// exactly its fields in declared order.
ReadResult<AgentProvider> read_agent_provider(const nlohmann::json& value);
ReadResult<AgentProductName> read_agent_product_name(const nlohmann::json& value);
ReadResult<AgentProtocol> read_agent_protocol(const nlohmann::json& value);
ReadResult<AgentAuthMethod> read_agent_auth_method(const nlohmann::json& value);
ReadResult<AgentLlm> read_agent_llm(const nlohmann::json& value);
ReadResult<AgentProduct> read_agent_product(const nlohmann::json& value);
ReadResult<AgentType> read_agent_type(const nlohmann::json& value);
ReadResult<AgentMember> read_agent_member(const nlohmann::json& value);
// The "members" argument of a new meeting: every element one member; the first failure wins.
ReadResult<std::vector<AgentMember>> read_agent_members(const nlohmann::json& value);

// Reading from raw JSON text, where a repeated wire key is refused as a duplicate field.
ReadResult<AgentMember> read_agent_member_text(std::string_view text);
ReadResult<AgentType> read_agent_type_text(std::string_view text);

}  // namespace talvaro::domain
