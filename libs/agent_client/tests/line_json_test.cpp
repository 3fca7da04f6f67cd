#include "agent_client/acp/json_rpc/line_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::agent_client {
namespace {

// Every case is checked against nlohmann's own parser: same acceptance, same value and kinds.
constexpr std::string_view kCases[] = {
    R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk"}}})",
    R"(  {"b":1,"a":2}  )",
    R"({"a":1,"a":2})",
    R"([1,-1,0,-0,1.5,-2.5e3,1E2,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
    R"("\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r")",
    R"("é😀")",
    R"(true)", R"(false)", R"(null)", R"([])", R"({})", R"([[],{}])", R"(1e-400)",
    // refused
    "", " ", R"({"a":1}{"b":2})", R"({"a":1,})", R"([1,])", R"(01)", R"(1.)", R"(.5)", R"(-)", R"(+1)",
    R"("\x")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", "\"a\tb\"", R"("open)", R"({"a" 1})",
    R"(tru)", R"(nul)", R"(NaN)", R"(1e400)", R"({"a":})", R"([1 2])", "\"\xff\"", "\"\xc3\"", R"({1:2})",
    R"(garbage)",
};

TEST(LineJson, AgreesWithNlohmann)
{
    for (std::string_view text : kCases) {
        SCOPED_TRACE(text);
        const auto expected = nlohmann::json::parse(text, nullptr, false);
        const auto actual = parse_line_json(text);
        ASSERT_EQ(actual.has_value(), !expected.is_discarded());
        if (!actual)
            continue;
        EXPECT_EQ(*actual, expected);
        EXPECT_EQ(actual->dump(), expected.dump());
    }
}

TEST(LineJson, ParsingIntoAReusedValueGivesEachLineExactly)
{
    nlohmann::json target;
    for (std::string_view text : kCases) {
        const auto expected = nlohmann::json::parse(text, nullptr, false);
        if (expected.is_discarded())
            continue;
        SCOPED_TRACE(text);
        ASSERT_TRUE(parse_line_json_into(text, target));
        EXPECT_EQ(target.dump(), expected.dump());
    }
    constexpr std::string_view kShapes[] = {
        R"({"a":{"x":1,"y":[1,2,3]},"b":"long text that does not fit a short string","c":1})",
        R"({"a":{"y":[4]},"d":null})",
        R"({"a":{"x":"now text","y":[{"k":1},2]},"a":{"z":true}})",
        R"({"b":"short","c":{"n":{}}})",
        R"([{"a":1},{"b":2}])",
        R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18})",
        R"({"a":1,"r":2,"a":3})",
    };
    for (std::string_view text : kShapes) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(parse_line_json_into(text, target));
        EXPECT_EQ(target.dump(), nlohmann::json::parse(text).dump());
    }
}

TEST(LineJson, FindsEverySpecialByteWhereverItFallsInAString)
{
    const std::string specials[] = {"\\\"", "\\n", "\\u00e9", "\xC3\xA9", "\t", "\x01", "\xFF", "\""};
    for (const auto& special : specials) {
        for (std::size_t before = 0; before < 20; ++before) {
            const std::string text = "\"" + std::string(before, 'a') + special + std::string(19 - before, 'b') + "\"";
            SCOPED_TRACE(text);
            const auto expected = nlohmann::json::parse(text, nullptr, false);
            const auto actual = parse_line_json(text);
            ASSERT_EQ(actual.has_value(), !expected.is_discarded());
            if (actual)
                EXPECT_EQ(*actual, expected);
        }
    }
}

TEST(LineJson, KeepsNumberKinds)
{
    const auto value = parse_line_json(R"({"a":5,"b":5.0,"c":-5})").value();
    EXPECT_TRUE(value["a"].is_number_unsigned());
    EXPECT_TRUE(value["b"].is_number_float());
    EXPECT_TRUE(value["c"].is_number_integer());
    EXPECT_FALSE(value["c"].is_number_unsigned());
}

TEST(LineJson, RefusesNestingBeyondTheLimit)
{
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_FALSE(parse_line_json(deep).has_value());
    const std::string fine = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(parse_line_json(fine).has_value());
}

}  // namespace
}  // namespace talvaro::agent_client
