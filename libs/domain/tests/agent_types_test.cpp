/*
 * Pins the JSON form of the agent records and enumerations in both directions. The writing tests
 * compare whole output strings, so key order and left-out keys are part of what is checked. The
 * reading tests hand a parsed tree or raw text to the readers and check the resulting value, or
 * the kind and message of the error. Larger groups run from case tables, where SCOPED_TRACE names
 * the input that failed.
 */
#include "domain/agents/agent_types.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvaro::domain::agent_types_test {

using nlohmann::json;

// Fills every optional field: the product, its version and the authentication method. A test that
// needs one absent resets it on its own copy, which is independent because the record is returned
// by value. The initialisers are positional, so they must follow the declared field order, and the
// exact strings in the writing tests repeat these literals.
AgentMember sample_member()
{
    return AgentMember{
        "agent-1",
        "Ada",
        AgentType{AgentProvider::Anthropic, AgentProduct{AgentProductName::ClaudeCode, "1.2.3"}, AgentProtocol::Acp,
                  AgentLlm{"claude", "5"}},
        AgentAuthMethod::ApiKey,
    };
}

TEST(AgentTypesWriting, RecordsKeepDeclaredKeyOrder)
{
    // The comparison is character for character. A writer that went through plain nlohmann::json
    // would sort the keys and put agentType before id, so this fails if the ordered form is lost
    // at either level.
    EXPECT_EQ(to_json_text(sample_member()),
              R"({"id":"agent-1","name":"Ada","agentType":{"provider":"anthropic","product":{"name":"claude-code",)"
              R"("version":"1.2.3"},"protocol":"acp","llm":{"name":"claude","version":"5"}},"authMethod":"api-key"})");
}

TEST(AgentTypesWriting, AbsentOptionalFieldsAreLeftOut)
{
    AgentMember member = sample_member();
    // One optional field is cleared at the top level and one in the nested record, so leaving out
    // keys is checked at both depths.
    member.auth_method.reset();
    member.agent_type.product.reset();
    EXPECT_EQ(to_json_text(member),
              R"({"id":"agent-1","name":"Ada","agentType":{"provider":"anthropic",)"
              R"("protocol":"acp","llm":{"name":"claude","version":"5"}}})");
    // An absent version inside a present product drops its key as well. This differs from a model
    // configuration, which writes null for an absent reasoning or speed.
    EXPECT_EQ(to_json_text(AgentProduct{AgentProductName::GrokBuild, std::nullopt}), R"({"name":"grok-build"})");
}

TEST(AgentTypesWriting, EnumerationsAreTheirWireTexts)
{
    // Building json from an enumerator uses the type's own conversion; without one the library
    // would write the underlying integer. The expected texts contain quotes because dump() writes
    // a JSON string.
    EXPECT_EQ(json(AgentProvider::OpenAi).dump(), R"("openai")");
    EXPECT_EQ(json(AgentProvider::Xai).dump(), R"("xai")");
    EXPECT_EQ(json(AgentProductName::GrokBuild).dump(), R"("grok-build")");
    EXPECT_EQ(json(AgentProtocol::DirectApi).dump(), R"("direct-api")");
    EXPECT_EQ(json(AgentAuthMethod::Subscription).dump(), R"("subscription")");
    // The debug name is the enumerator's spelling, not its wire text: ClaudeCode here, claude-code
    // in JSON.
    EXPECT_EQ(debug_name(AgentProductName::ClaudeCode), "ClaudeCode");
    EXPECT_EQ(debug_name(AgentProductName::GrokBuild), "GrokBuild");
    EXPECT_EQ(debug_name(AgentProtocol::DirectApi), "DirectApi");
}

TEST(AgentTypesWriting, ProductNamesSortInDeclarationOrder)
{
    // The names start out of order so that the sort has work to do. Enumerators compare by
    // underlying value, and a std::map keyed by product, such as the default model configurations,
    // iterates in this same order.
    std::vector<AgentProductName> names{AgentProductName::GrokBuild, AgentProductName::ClaudeCode,
                                        AgentProductName::Codex};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<AgentProductName>{AgentProductName::ClaudeCode, AgentProductName::Codex,
                                             AgentProductName::GrokBuild}));
}

TEST(AgentTypesReading, RoundTripsMembersWithAndWithoutOptionalFields)
{
    AgentMember full = sample_member();
    AgentMember bare = sample_member();
    bare.auth_method.reset();
    bare.agent_type.product.reset();
    for (const auto& member : {full, bare}) {
        // The parsed tree stores keys sorted, so the reader gets them in another order than the
        // writer produced and has to find fields by name.
        auto read = read_agent_member(json::parse(to_json_text(member)));
        // ASSERT leaves the test on failure, so the dereference below is reached only with a value
        // present.
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, member);
    }
}

// One input and its outcome. When expected is set the value must match and both error fields are
// ignored; when it is empty the input must be refused with error_kind and a message that contains
// error_part.
struct EnumCase {
    std::string_view input;
    std::optional<AgentAuthMethod> expected;
    ReadError::Kind error_kind = ReadError::Kind::InvalidType;
    std::string_view error_part;
};

// Two forms are accepted: the bare text, or an object with one key whose value is null. So
// {"api-key":null} means ApiKey, while the same key with 1 or {} is an InvalidType. An object with
// no key or two keys is an InvalidValue. Matching is exact, so a change of case, an underscore or
// a leading space gives UnknownVariant. In accepted rows the empty braces for the kind are only
// placeholders.
const EnumCase kAuthMethodCases[] = {
    {R"("subscription")", AgentAuthMethod::Subscription, {}, {}},
    {R"("api-key")", AgentAuthMethod::ApiKey, {}, {}},
    {R"({"api-key":null})", AgentAuthMethod::ApiKey, {}, {}},
    {R"("API-KEY")", std::nullopt, ReadError::Kind::UnknownVariant,
     "unknown variant `API-KEY`, expected one of `subscription`, `api-key`"},
    {R"("api_key")", std::nullopt, ReadError::Kind::UnknownVariant, "`api_key`"},
    {R"(" api-key")", std::nullopt, ReadError::Kind::UnknownVariant, "` api-key`"},
    {R"({"api-key":1})", std::nullopt, ReadError::Kind::InvalidType, "integer `1`"},
    {R"({"api-key":{}})", std::nullopt, ReadError::Kind::InvalidType, "invalid type: map"},
    {R"({"api-key":null,"subscription":null})", std::nullopt, ReadError::Kind::InvalidValue,
     "expected map with a single key"},
    {R"({})", std::nullopt, ReadError::Kind::InvalidValue, "expected map with a single key"},
    {R"({"nope":null})", std::nullopt, ReadError::Kind::UnknownVariant, "unknown variant `nope`"},
    {R"(1)", std::nullopt, ReadError::Kind::InvalidType, "invalid type: integer `1`, expected string or map"},
    {R"(true)", std::nullopt, ReadError::Kind::InvalidType, "expected string or map"},
    {R"(null)", std::nullopt, ReadError::Kind::InvalidType, "invalid type: null, expected string or map"},
    {R"(["api-key"])", std::nullopt, ReadError::Kind::InvalidType, "invalid type: sequence, expected string or map"},
};

TEST(AgentTypesReading, EnumerationAsTextOrOneKeyObject)
{
    for (const auto& c : kAuthMethodCases) {
        SCOPED_TRACE(c.input);
        auto read = read_agent_auth_method(json::parse(c.input));
        if (c.expected) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, c.error_kind);
            // error_part is only a fragment, so rows can name the part that matters; the full
            // message is printed when it is not found.
            EXPECT_NE(read.error().message.find(c.error_part), std::string::npos) << read.error().message;
        }
    }
}

TEST(AgentTypesReading, ProductNamesAreExact)
{
    EXPECT_EQ(read_agent_product_name(json("claude-code")).value(), AgentProductName::ClaudeCode);
    EXPECT_EQ(read_agent_product_name(json("codex")).value(), AgentProductName::Codex);
    EXPECT_EQ(read_agent_product_name(json("grok-build")).value(), AgentProductName::GrokBuild);
    // These texts miss a valid name by case, separator or spacing, which shows that the reader
    // neither trims nor folds case. The message must quote the text unchanged, including the
    // leading space of " codex".
    for (std::string_view text : {"Claude-code", "claude_code", " codex", "GROK-BUILD", ""}) {
        SCOPED_TRACE(text);
        auto read = read_agent_product_name(json(text));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message,
                  "unknown variant `" + std::string(text) + "`, expected one of `claude-code`, `codex`, `grok-build`");
    }
    // The parse function is as strict as the reader but reports failure as an empty optional,
    // without a message.
    EXPECT_EQ(parse_agent_provider("xai"), AgentProvider::Xai);
    EXPECT_EQ(parse_agent_provider("XAI"), std::nullopt);
}

struct RecordCase {
    std::string_view input;
    bool ok;
    std::string_view error_text;  // the whole message when refused
};

// Each accepted row must mean name "m" and version "1", because the test compares them all with
// that one value. For arrays the wording depends on the direction: one element names the record
// and its 2 elements, three elements ask for fewer.
const RecordCase kLlmCases[] = {
    {R"({"name":"m","version":"1"})", true, ""},
    {R"({"name":"m","version":"1","color":"red"})", true, ""},
    {R"(["m","1"])", true, ""},
    {R"(["m"])", false, "invalid length 1, expected struct AgentLlm with 2 elements"},
    {R"(["m","1","x"])", false, "invalid length 3, expected fewer elements in array"},
    {R"({"version":"1"})", false, "missing field `name`"},
    {R"({"name":"m"})", false, "missing field `version`"},
    {R"({"name":1,"version":"1"})", false, "invalid type: integer `1`, expected a string"},
    {R"("m")", false, R"(invalid type: string "m", expected struct AgentLlm)"},
    {R"(null)", false, "invalid type: null, expected struct AgentLlm"},
};

TEST(AgentTypesReading, LlmAsObjectOrArray)
{
    for (const auto& c : kLlmCases) {
        SCOPED_TRACE(c.input);
        auto read = read_agent_llm(json::parse(c.input));
        // Checks the outcome before either branch touches the value or the error, and shows the
        // message when an input was refused unexpectedly.
        ASSERT_EQ(read.has_value(), c.ok) << (read ? "" : read.error().message);
        if (c.ok)
            EXPECT_EQ(*read, (AgentLlm{"m", "1"}));
        else
            EXPECT_EQ(read.error().message, c.error_text);
    }
}

TEST(AgentTypesReading, MissingRequiredFieldsAreNamed)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"version":"1"})", "missing field `name`"},
        {R"({"protocol":"acp","llm":{"name":"m","version":"1"}})", "missing field `provider`"},
        {R"({"provider":"xai","llm":{"name":"m","version":"1"}})", "missing field `protocol`"},
        {R"({"provider":"xai","protocol":"acp"})", "missing field `llm`"},
    };
    // The first case is a product and the rest are agent types, so it is read on its own and the
    // loop starts at index 1. A new agent type case can be appended; a product case cannot.
    EXPECT_EQ(read_agent_product(json::parse(cases[0].first)).error().message, cases[0].second);
    for (std::size_t i = 1; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(read_agent_type(json::parse(cases[i].first)).error().message, cases[i].second);
    }
    // A complete agent type, so that the outer key left out is the only thing wrong in the two
    // member inputs built from it.
    const char* type = R"({"provider":"xai","protocol":"acp","llm":{"name":"m","version":"1"}})";
    EXPECT_EQ(read_agent_member(json::parse(std::string(R"({"name":"n","agentType":)") + type + "}")).error().message,
              "missing field `id`");
    EXPECT_EQ(read_agent_member(json::parse(std::string(R"({"id":"i","agentType":)") + type + "}")).error().message,
              "missing field `name`");
    EXPECT_EQ(read_agent_member(json::parse(R"({"id":"i","name":"n"})")).error().message, "missing field `agentType`");
}

TEST(AgentTypesReading, RecordExpectationTexts)
{
    EXPECT_EQ(read_agent_product(json(1)).error().message, "invalid type: integer `1`, expected struct AgentProduct");
    EXPECT_EQ(read_agent_type(json(true)).error().message, "invalid type: boolean `true`, expected struct AgentType");
    EXPECT_EQ(read_agent_member(json("x")).error().message, R"(invalid type: string "x", expected struct AgentMember)");
    // The array form counts optional fields too. A product needs 2 elements although its version
    // may be absent, so an absent value has to be written as null in its position.
    EXPECT_EQ(read_agent_product(json::parse(R"(["codex"])")).error().message,
              "invalid length 1, expected struct AgentProduct with 2 elements");
    EXPECT_EQ(read_agent_type(json::parse(R"(["xai"])")).error().message,
              "invalid length 1, expected struct AgentType with 4 elements");
    EXPECT_EQ(read_agent_member(json::parse(R"(["a","b"])")).error().kind, ReadError::Kind::InvalidLength);
    EXPECT_EQ(read_agent_member(json::parse(R"(["a","b"])")).error().message,
              "invalid length 2, expected struct AgentMember with 4 elements");
    EXPECT_EQ(read_agent_member(json::parse(R"(["a","b","c","d","e"])")).error().message,
              "invalid length 5, expected fewer elements in array");
}

TEST(AgentTypesReading, NullOptionalFieldsReadAsAbsent)
{
    // Null stands for absent in both optional fields, one nested and one at the top, and the
    // unknown key "color" is skipped.
    auto with_null = read_agent_member(
        json::parse(R"({"id":"i","name":"n","agentType":{"provider":"xai","product":null,"protocol":"acp",)"
                    R"("llm":{"name":"m","version":"1"}},"authMethod":null,"color":"blue"})"));
    ASSERT_TRUE(with_null) << with_null.error().message;
    EXPECT_FALSE(with_null->auth_method);
    EXPECT_FALSE(with_null->agent_type.product);
    // The same member with the optional keys missing altogether and the llm as an array. The
    // equality below therefore shows that null and missing, and both llm forms, give the same
    // record.
    auto without = read_agent_member(
        json::parse(R"({"id":"i","name":"n","agentType":{"provider":"xai","protocol":"acp","llm":["m","1"]}})"));
    ASSERT_TRUE(without);
    EXPECT_EQ(*with_null, *without);

    // Forms may be mixed at each level: the member and its type are arrays while the product
    // inside is an object. The positions are id, name, type and authentication method, then
    // provider, product, protocol and llm.
    auto array_form = read_agent_member(
        json::parse(R"(["i","n",["xai",{"name":"grok-build","version":null},"acp",["m","1"]],null])"));
    ASSERT_TRUE(array_form) << array_form.error().message;
    EXPECT_EQ(array_form->agent_type.product, (AgentProduct{AgentProductName::GrokBuild, std::nullopt}));
}

TEST(AgentTypesReading, MemberListFailsOnFirstBadElement)
{
    // The first element is valid and the second has "OpenAI" where the wire text is "openai". One
    // bad element refuses the whole list; the good one is not returned alone.
    auto members = read_agent_members(
        json::parse(R"([{"id":"a","name":"A","agentType":{"provider":"openai","protocol":"acp","llm":["m","1"]}},)"
                    R"({"id":"b","name":"B","agentType":{"provider":"OpenAI","protocol":"acp","llm":["m","1"]}}])"));
    ASSERT_FALSE(members);
    EXPECT_EQ(members.error().kind, ReadError::Kind::UnknownVariant);
    EXPECT_NE(members.error().message.find("`OpenAI`"), std::string::npos);
    // An empty array is a valid list with no members, while an object is the wrong JSON kind.
    EXPECT_EQ(read_agent_members(json::array()).value().size(), 0u);
    EXPECT_EQ(read_agent_members(json::object()).error().kind, ReadError::Kind::InvalidType);
}

TEST(AgentTypesReading, TextReaderRefusesRepeatedWireKeys)
{
    // A repeated key can only be seen in the text, because parsing into a tree has already merged
    // the two entries. That is why this goes through the text reader.
    auto repeated = read_agent_member_text(
        R"({"id":"i","name":"n","name":"m","agentType":{"provider":"xai","protocol":"acp","llm":["m","1"]}})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message, "duplicate field `name`");

    // The check also covers nested records, and the message names the inner key without its path.
    auto nested = read_agent_member_text(
        R"({"id":"i","name":"n","agentType":{"provider":"xai","protocol":"acp","protocol":"mcp","llm":["m","1"]}})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "duplicate field `protocol`");

    // Keys that are not wire keys are skipped, repeated or not.
    auto unknown = read_agent_member_text(
        R"({"id":"i","color":1,"color":2,"name":"n","agentType":{"provider":"xai","protocol":"acp","llm":["m","1"]}})");
    EXPECT_TRUE(unknown) << unknown.error().message;

    // The same value tree without the text keeps the last value.
    auto tree = read_agent_member(json::parse(
        R"({"id":"i","name":"n","name":"m","agentType":{"provider":"xai","protocol":"acp","llm":["m","1"]}})"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->name, "m");

    // Malformed text comes back as an error of kind Syntax, so callers need not catch the JSON
    // library's parse exception.
    auto syntax = read_agent_type_text("{");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, ReadError::Kind::Syntax);
}

TEST(AgentTypesReading, RepeatedKeyInsideAnArrayElementIsFound)
{
    // The repeated key sits in an object that is the fourth element of the type array, itself the
    // third element of the member array. The search must descend through arrays as well as objects
    // to find it.
    auto repeated =
        read_agent_member_text(R"(["i","n",["xai",null,"acp",{"name":"m","version":"1","version":"2"}],null])");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message, "duplicate field `version`");
}

}  // namespace talvaro::domain::agent_types_test
