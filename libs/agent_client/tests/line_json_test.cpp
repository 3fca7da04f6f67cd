/*
 * Feeds texts to parse_line_json and parse_line_json_into and, for most of them, lets nlohmann's
 * own parser decide whether they are valid and what they mean. One table of accepted and refused
 * texts serves both the test that makes a fresh value for each text and the one that parses over a
 * single value again and again. The other tests move a special byte through a string, probe
 * nesting at 1000 and 1001 levels, repeat that after a 4 MiB string, and parse on four threads at
 * once.
 */
#include "agent_client/acp/json_rpc/detail/line_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
    R"(true)",
    R"(false)",
    R"(null)",
    R"([])",
    R"({})",
    R"([[],{}])",
    R"(1e-400)",
    R"(123456789012345678901234567890)",
    R"([-123456789012345678901234567890,{"a":1e30}])",
    R"(-0)",
    R"([-0,0,-0.0,-0e1,-1e-400,0e99999])",
    R"({"n":0,"at":"2026-01-05","m":-0})",
    R"([0,"[-0]"])",
    R"("a\u0000b")",
    R"({"a":1,"b":{"c":2},"a":{"d":3},"b":4})",
    // refused
    "",
    " ",
    R"({"a":1}{"b":2})",
    R"({"a":1,})",
    R"([1,])",
    R"(01)",
    R"(1.)",
    R"(.5)",
    R"(-)",
    R"(+1)",
    R"("\x")",
    R"("\ud800")",
    R"("\udc00")",
    R"("\ud800\u0041")",
    "\"a\tb\"",
    R"("open)",
    R"({"a" 1})",
    R"(tru)",
    R"(nul)",
    R"(NaN)",
    R"(1e400)",
    R"({"a":})",
    R"([1 2])",
    "\"\xff\"",
    "\"\xc3\"",
    R"({1:2})",
    R"(garbage)",
    R"(-1e400)",
    R"([1e400])",
    R"([123456789012345678901234567890,])",
    R"(-0 1)",
    "\"\xed\xa0\x80\"",
    "\"\xc0\xaf\"",
    "\"\xe0\x80\xaf\"",
    "\"\xf4\x90\x80\x80\"",
    "\"\xf0\x9f\x98\"",
    "{\"\xff\":1}",
    "[123456789012345678901234567890,\"\xff\"]",
    "[-0,\"\xc3\"]",
};

// Equal values may still differ in kind (nlohmann finds 0u equal to 0).
bool same_kinds(const nlohmann::json& a, const nlohmann::json& b)
{
    // With equal sizes, finding every key of a in b proves the key sets equal, and each a[i] has
    // its b[i]. Scalars are settled by the type alone.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it) {
            // contains must come first, because at() on a const value throws when the key is not
            // there.
            if (!b.contains(it.key()) || !same_kinds(it.value(), b.at(it.key())))
                return false;
        }
    } else if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_kinds(a[i], b[i]))
                return false;
        }
    }
    // Values of scalars are not compared here, so callers also compare with == or dump().
    return true;
}

TEST(LineJson, AgreesWithNlohmann)
{
    for (std::string_view text : kCases) {
        SCOPED_TRACE(text);
        // The false turns exceptions off: a refused text gives a discarded value, so accepted and
        // refused texts run through the same loop.
        const auto expected = nlohmann::json::parse(text, nullptr, false);
        const auto actual = parse_line_json(text);
        // A disagreement ends the test here, so the comparisons below never meet a discarded
        // expected value.
        ASSERT_EQ(actual.has_value(), !expected.is_discarded());
        if (!actual)
            continue;
        EXPECT_EQ(*actual, expected);
        // The dump shows what == lets pass: -0.0 equals 0.0, but their texts differ.
        EXPECT_EQ(actual->dump(), expected.dump());
        EXPECT_TRUE(same_kinds(*actual, expected));
    }
}

TEST(LineJson, ParsingIntoAReusedValueGivesEachLineExactly)
{
    // One value lives through both loops, so each line is parsed over what the line before it left
    // behind.
    nlohmann::json target;
    for (std::string_view text : kCases) {
        const auto expected = nlohmann::json::parse(text, nullptr, false);
        if (expected.is_discarded())
            continue;
        SCOPED_TRACE(text);
        ASSERT_TRUE(parse_line_json_into(text, target));
        EXPECT_EQ(target.dump(), expected.dump());
        EXPECT_TRUE(same_kinds(target, expected));
    }
    // The order matters, since each text meets the leftovers of the one before. The second must
    // lose x, b and c and cut y from three elements to one. The third names a twice, and the later
    // {"z":true} must stand without x or y. Objects of 18 keys alternate with one of two keys.
    constexpr std::string_view kShapes[] = {
        R"({"a":{"x":1,"y":[1,2,3]},"b":"long text that does not fit a short string","c":1})",
        R"({"a":{"y":[4]},"d":null})",
        R"({"a":{"x":"now text","y":[{"k":1},2]},"a":{"z":true}})",
        R"({"b":"short","c":{"n":{}}})",
        R"([{"a":1},{"b":2}])",
        R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18})",
        R"({"a":1,"r":2,"a":3})",
        R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18})",
        R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"a":18})",
        R"("now a string")",
        R"([[1,2],{"a":[]},"x"])",
        R"([{"a":"x"},[1],3])",
        R"(-0)",
        R"({"a":[1,2,3],"b":123456789012345678901234567890})",
        R"(7)",
    };
    for (std::string_view text : kShapes) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(parse_line_json_into(text, target));
        EXPECT_EQ(target.dump(), nlohmann::json::parse(text).dump());
    }
}

TEST(LineJson, FindsEverySpecialByteWhereverItFallsInAString)
{
    // The first four are valid inside a string and the last four are refused. The bare quote ends
    // the string early, and even with no b after it the closing quote is left over.
    const std::string specials[] = {"\\\"", "\\n", "\\u00e9", "\xC3\xA9", "\t", "\x01", "\xFF", "\""};
    for (const auto& special : specials) {
        // The a's and b's add up to 19 throughout, so the special moves from offset 1 to offset 20
        // while the filler stays the same length. It thus falls before, on and after offsets 8 and
        // 16.
        for (std::size_t before = 0; before < 20; ++before) {
            const std::string text = "\"" + std::string(before, 'a') + special + std::string(19 - before, 'b') + "\"";
            SCOPED_TRACE(text);
            const auto expected = nlohmann::json::parse(text, nullptr, false);
            const auto actual = parse_line_json(text);
            ASSERT_EQ(actual.has_value(), !expected.is_discarded());
            if (actual) {
                EXPECT_EQ(*actual, expected);
            }
        }
    }
}

TEST(LineJson, KeepsNumberKinds)
{
    const auto value = parse_line_json(R"({"a":5,"b":5.0,"c":-5})").value();
    EXPECT_TRUE(value["a"].is_number_unsigned());
    EXPECT_TRUE(value["b"].is_number_float());
    // is_number_integer is true for signed and unsigned integers alike, so the next check is
    // needed to show that -5 is signed.
    EXPECT_TRUE(value["c"].is_number_integer());
    EXPECT_FALSE(value["c"].is_number_unsigned());
}

// The inner text stands in the deepest pair and adds no level unless it has brackets itself: depth
// 2 with "1" gives [[1]].
std::string nested_arrays(std::size_t depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The innermost {} counts as a level, so the loop opens depth - 1 objects: depth 3 gives
// {"a":{"a":{}}}. The depth must be at least 1, or depth - 1 wraps around.
std::string nested_objects(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 1; i < depth; ++i)
        text += R"({"a":)";
    text += "{}";
    return text + std::string(depth - 1, '}');
}

TEST(LineJson, RefusesNestingBeyondTheLimit)
{
    // These expectations are written out because nlohmann sets no depth limit of its own to
    // compare with. The 1000th level passes, the 1001st fails, and a scalar in the innermost array
    // does not count.
    EXPECT_TRUE(parse_line_json(nested_arrays(1000)).has_value());
    EXPECT_FALSE(parse_line_json(nested_arrays(1001)).has_value());
    EXPECT_FALSE(parse_line_json(nested_arrays(5000)).has_value());
    EXPECT_TRUE(parse_line_json(nested_arrays(1000, "1")).has_value());
    EXPECT_FALSE(parse_line_json(nested_arrays(1001, "1")).has_value());
    EXPECT_TRUE(parse_line_json(nested_objects(1000)).has_value());
    EXPECT_FALSE(parse_line_json(nested_objects(1001)).has_value());
    // Lines nlohmann reads in simdjson's stead keep the same limit.
    EXPECT_TRUE(parse_line_json(nested_arrays(1000, "123456789012345678901234567890")).has_value());
    EXPECT_FALSE(parse_line_json(nested_arrays(1001, "123456789012345678901234567890")).has_value());
    EXPECT_TRUE(parse_line_json(nested_arrays(1000, "-0")).has_value());
    EXPECT_FALSE(parse_line_json(nested_arrays(1001, "-0")).has_value());
}

TEST(LineJson, KeepsTheLimitAfterALineLargerThanTheKeptBuffers)
{
    const std::string large = R"({"text":")" + std::string(4 * 1024 * 1024, 'x') + R"("})";
    const auto value = parse_line_json(large);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["text"].get_ref<const std::string&>().size(), 4u * 1024 * 1024);
    // The nested lines follow the large one on the same thread, so whatever it did to the parser's
    // state must leave the limit at exactly 1000.
    EXPECT_TRUE(parse_line_json(nested_arrays(1000)).has_value());
    EXPECT_FALSE(parse_line_json(nested_arrays(1001)).has_value());
}

TEST(LineJson, ThreadsParseAtTheSameTime)
{
    constexpr std::string_view kLines[] = {
        R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"a","n":[1,2,3]}})",
        R"([-1,"text",{"k":null},true,2.5])",
        R"({"big":123456789012345678901234567890})",
    };
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (std::size_t t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds because the threads are joined before the function ends.
        threads.emplace_back([&, t] {
            nlohmann::json target;
            for (int i = 0; i < 2000; ++i) {
                const auto text = kLines[(t + static_cast<std::size_t>(i)) % std::size(kLines)];
                if (!parse_line_json_into(text, target) || target != nlohmann::json::parse(text))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace talvaro::agent_client
