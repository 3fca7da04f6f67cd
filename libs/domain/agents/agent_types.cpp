/*
 * Converts the agent enumerations and records to and from their wire form. One text table per
 * enumeration serves writing, parsing and JSON reading, so the three cannot drift apart. Writing
 * builds an ordered JSON value through nested to_json overloads and dumps it compactly. Reading
 * goes the other way: record_fields looks up a record's fields by a descriptor table, the readers
 * take them by position, and the first failure is returned at once through TRY.
 */
#include "domain/agents/agent_types.hpp"

#include "core/json.hpp"
#include "domain/detail/record_field_reader.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace talvaro::domain {

namespace {

// The tables in this group are indexed by enumerator value: AgentProtocol::DirectApi has the value
// 2 and finds "direct-api" at index 2. A new or moved enumerator needs the same change at the same
// place in its tables, because the array sizes alone do not reveal a wrong order.
constexpr std::array<std::string_view, 3> kProviderTexts{"anthropic", "openai", "xai"};
constexpr std::array<std::string_view, 3> kProductNameTexts{"claude-code", "codex", "grok-build"};
constexpr std::array<std::string_view, 3> kProductNameDebug{"ClaudeCode", "Codex", "GrokBuild"};
constexpr std::array<std::string_view, 3> kProtocolTexts{"acp", "mcp", "direct-api"};
constexpr std::array<std::string_view, 3> kProtocolDebug{"Acp", "Mcp", "DirectApi"};
constexpr std::array<std::string_view, 2> kAuthMethodTexts{"subscription", "api-key"};

// The flag is true for a field that must be present and false for one that the struct holds as an
// optional. The order matters as well: the readers below use these positions, so "protocol" in
// kTypeFields is fields[2] in read_agent_type.
constexpr std::array<detail::RecordField, 2> kLlmFields{{{"name", true}, {"version", true}}};
constexpr std::array<detail::RecordField, 2> kProductFields{{{"name", true}, {"version", false}}};
constexpr std::array<detail::RecordField, 4> kTypeFields{
    {{"provider", true}, {"product", false}, {"protocol", true}, {"llm", true}}};
constexpr std::array<detail::RecordField, 4> kMemberFields{
    {{"id", true}, {"name", true}, {"agentType", true}, {"authMethod", false}}};

}  // namespace

std::string_view to_wire(AgentProvider value)
{
    return detail::enum_text(value, kProviderTexts);
}
std::string_view to_wire(AgentProductName value)
{
    return detail::enum_text(value, kProductNameTexts);
}
std::string_view to_wire(AgentProtocol value)
{
    return detail::enum_text(value, kProtocolTexts);
}
std::string_view to_wire(AgentAuthMethod value)
{
    return detail::enum_text(value, kAuthMethodTexts);
}

// Uses the same table as to_wire, so a text written there comes back as the same enumerator; an
// unknown text gives an empty optional and no error message.
std::optional<AgentProvider> parse_agent_provider(std::string_view text)
{
    return detail::parse_enum<AgentProvider>(text, kProviderTexts);
}
std::optional<AgentProductName> parse_agent_product_name(std::string_view text)
{
    return detail::parse_enum<AgentProductName>(text, kProductNameTexts);
}
std::optional<AgentProtocol> parse_agent_protocol(std::string_view text)
{
    return detail::parse_enum<AgentProtocol>(text, kProtocolTexts);
}
std::optional<AgentAuthMethod> parse_agent_auth_method(std::string_view text)
{
    return detail::parse_enum<AgentAuthMethod>(text, kAuthMethodTexts);
}

std::string_view debug_name(AgentProductName value)
{
    return detail::enum_text(value, kProductNameDebug);
}
std::string_view debug_name(AgentProtocol value)
{
    return detail::enum_text(value, kProtocolDebug);
}

// nlohmann finds these overloads by argument-dependent lookup, so they must stay in the namespace
// of the enumerations. json and ordered_json are different types, and each needs its own set.
void to_json(nlohmann::json& out, AgentProvider value)
{
    out = to_wire(value);
}
void to_json(nlohmann::json& out, AgentProductName value)
{
    out = to_wire(value);
}
void to_json(nlohmann::json& out, AgentProtocol value)
{
    out = to_wire(value);
}
void to_json(nlohmann::json& out, AgentAuthMethod value)
{
    out = to_wire(value);
}
// This set is what lets the record writers below assign an enumeration member straight to a key.
void to_json(nlohmann::ordered_json& out, AgentProvider value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, AgentProductName value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, AgentProtocol value)
{
    out = to_wire(value);
}
void to_json(nlohmann::ordered_json& out, AgentAuthMethod value)
{
    out = to_wire(value);
}

void to_json(nlohmann::ordered_json& out, const AgentLlm& value)
{
    // Replaces whatever the value held before. ordered_json keeps insertion order, so the order of
    // the assignments is the order of the keys in the text.
    out = nlohmann::ordered_json::object();
    out["name"] = value.name;
    out["version"] = value.version;
}

void to_json(nlohmann::ordered_json& out, const AgentProduct& value)
{
    out = nlohmann::ordered_json::object();
    out["name"] = value.name;
    // An absent version writes no key at all, rather than a null.
    if (value.version)
        out["version"] = *value.version;
}

// Product and llm are written by the overloads above. Without a product, a direct-API type starts
// with "provider", goes on with "protocol":"direct-api" and ends with the "llm" object.
void to_json(nlohmann::ordered_json& out, const AgentType& value)
{
    out = nlohmann::ordered_json::object();
    out["provider"] = value.provider;
    if (value.product)
        out["product"] = *value.product;
    out["protocol"] = value.protocol;
    out["llm"] = value.llm;
}

void to_json(nlohmann::ordered_json& out, const AgentMember& value)
{
    out = nlohmann::ordered_json::object();
    out["id"] = value.id;
    out["name"] = value.name;
    out["agentType"] = value.agent_type;
    if (value.auth_method)
        out["authMethod"] = *value.auth_method;
}

std::string to_json_text(const AgentLlm& value)
{
    // The conversion to ordered_json calls the matching to_json, so this text and an embedded
    // value have the same keys in the same order.
    return core::dump_compact(nlohmann::ordered_json(value));
}
std::string to_json_text(const AgentProduct& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}
std::string to_json_text(const AgentType& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}
std::string to_json_text(const AgentMember& value)
{
    return core::dump_compact(nlohmann::ordered_json(value));
}

// The field readers return a ReadResult with an error, where the parse functions return just an
// empty optional; both accept texts from the same table.
ReadResult<AgentProvider> read_agent_provider(const nlohmann::json& value)
{
    return detail::read_field_enum<AgentProvider>(value, kProviderTexts);
}
ReadResult<AgentProductName> read_agent_product_name(const nlohmann::json& value)
{
    return detail::read_field_enum<AgentProductName>(value, kProductNameTexts);
}
ReadResult<AgentProtocol> read_agent_protocol(const nlohmann::json& value)
{
    return detail::read_field_enum<AgentProtocol>(value, kProtocolTexts);
}
ReadResult<AgentAuthMethod> read_agent_auth_method(const nlohmann::json& value)
{
    return detail::read_field_enum<AgentAuthMethod>(value, kAuthMethodTexts);
}

ReadResult<AgentLlm> read_agent_llm(const nlohmann::json& value)
{
    // Required fields are dereferenced without a test below, which relies on record_fields having
    // already failed when one is missing.
    auto fields = TRY(detail::record_fields(value, "struct AgentLlm", kLlmFields));
    AgentLlm out;
    out.name = TRY(detail::read_field_string(*fields[0]));
    out.version = TRY(detail::read_field_string(*fields[1]));
    return out;
}

ReadResult<AgentProduct> read_agent_product(const nlohmann::json& value)
{
    auto fields = TRY(detail::record_fields(value, "struct AgentProduct", kProductFields));
    AgentProduct out;
    out.name = TRY(read_agent_product_name(*fields[0]));
    // The pointer is passed on as it is, not dereferenced, because an optional field may be
    // absent; read_optional calls the given reader for a value that is there.
    out.version = TRY(detail::read_optional<std::string>(fields[1], detail::read_field_string));
    return out;
}

// Fields are read in declared order, so when both the provider and the llm are bad, the provider's
// error is the one returned.
ReadResult<AgentType> read_agent_type(const nlohmann::json& value)
{
    auto fields = TRY(detail::record_fields(value, "struct AgentType", kTypeFields));
    AgentType out;
    out.provider = TRY(read_agent_provider(*fields[0]));
    out.product = TRY(detail::read_optional<AgentProduct>(fields[1], read_agent_product));
    out.protocol = TRY(read_agent_protocol(*fields[2]));
    out.llm = TRY(read_agent_llm(*fields[3]));
    return out;
}

ReadResult<AgentMember> read_agent_member(const nlohmann::json& value)
{
    auto fields = TRY(detail::record_fields(value, "struct AgentMember", kMemberFields));
    AgentMember out;
    out.id = TRY(detail::read_field_string(*fields[0]));
    out.name = TRY(detail::read_field_string(*fields[1]));
    out.agent_type = TRY(read_agent_type(*fields[2]));
    // An absent authMethod leaves the optional empty; a text that is present but unknown is an
    // error, not an absence.
    out.auth_method = TRY(detail::read_optional<AgentAuthMethod>(fields[3], read_agent_auth_method));
    return out;
}

ReadResult<std::vector<AgentMember>> read_agent_members(const nlohmann::json& value)
{
    // Anything but an array is refused, even a single member object. An empty array passes and
    // gives an empty list.
    if (!value.is_array())
        return std::unexpected(detail::invalid_type(value, "a sequence"));
    std::vector<AgentMember> out;
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(TRY(read_agent_member(element)));
    return out;
}

ReadResult<AgentMember> read_agent_member_text(std::string_view text)
{
    // Starts from the raw text because a parsed nlohmann object keeps one value per key and can no
    // longer show that a key was repeated. The record itself goes through the same reader as a
    // parsed tree.
    return detail::read_text<AgentMember>(text, read_agent_member);
}

ReadResult<AgentType> read_agent_type_text(std::string_view text)
{
    return detail::read_text<AgentType>(text, read_agent_type);
}

}  // namespace talvaro::domain
