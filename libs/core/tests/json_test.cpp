/*
 * Pins down the JSON helpers built on nlohmann::json: object building, compact output, parsing,
 * conversion between key orders and typed lookups. Output is compared byte for byte with the
 * library's own dump, for chosen edge cases and for random documents in both the sorted and the
 * insertion-ordered type. Parsing is checked under different treatments of a repeated name: accept
 * it, refuse it, or report it to a callback that decides whether to go on. The plain parsers serve
 * as the reference for the stricter ones, so both must agree on values and on syntax errors.
 */
#include "core/json.hpp"
#include "core/json_object.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace talvaro::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonObject, BuildsWhatAnInitializerListOfPairsBuildsAndKeepsTheFirstOfARepeatedName)
{
    const std::string session = "session-with-a-name-longer-than-inline";
    const std::string_view method = "session/prompt";
    const std::optional<int> none;
    // Arguments alternate between name and value. The mix covers a long std::string, a
    // string_view, numbers, null, a bool and nested values.
    EXPECT_EQ(json_object("sessionId", session, "method", method, "elapsedMs", 12, "error", nullptr, "done", true,
                          "nested", json_object("a", 1), "list", json::array({1, 2})),
              (json{{"sessionId", session},
                    {"method", method},
                    {"elapsedMs", 12},
                    {"error", nullptr},
                    {"done", true},
                    {"nested", {{"a", 1}}},
                    {"list", {1, 2}}}));
    EXPECT_EQ(json_object("k", 1, "k", 2), (json{{"k", 1}, {"k", 2}}));
    // The first value wins here, as in the library's initializer lists, whereas the parser that
    // notes repeats keeps the last.
    EXPECT_EQ(json_object("k", 1, "k", 2).at("k"), 1);
    EXPECT_EQ(json_object(), json::object());
    // An empty optional is turned into null by hand, so the member is present with a null value
    // and not left out.
    EXPECT_EQ(json_object("absent", none ? json(*none) : json()).at("absent"), nullptr);
}

TEST(JsonDumping, PlainJsonSortsKeysByteWiseAndIsCompact)
{
    // Bytes order the keys: "Z" (0x5A) comes before "a" (0x61), and the two-byte key starting with
    // 0xC3 comes after all ASCII.
    json value = {{"b", 1}, {"a", json::array({1, 2})}, {"Z", {{"y", true}, {"x", nullptr}}}, {"\xC3\xA9", 0}};
    EXPECT_EQ(dump_compact(value),
              R"({"Z":{"x":null,"y":true},"a":[1,2],"b":1,)"
              "\"\xC3\xA9\":0}");
}

TEST(JsonDumping, OrderedJsonKeepsInsertionOrder)
{
    ordered_json value;
    value["z"] = 1;
    // The nested object keeps its own insertion order too: "second" stays ahead of "first", which
    // is added later.
    value["a"] = ordered_json::object({{"second", 2}});
    value["a"]["first"] = 1;
    EXPECT_EQ(dump_compact(value), R"({"z":1,"a":{"second":2,"first":1}})");
}

TEST(JsonDumping, InvalidUtf8IsReplacedInsteadOfThrowing)
{
    // 0xFF can never occur in UTF-8 and 0xC3 opens a sequence that the string cuts off. Each
    // becomes one U+FFFD, where the library's default dump would throw.
    json value = {{"text", std::string("ok\xFF\xC3")}};
    EXPECT_EQ(dump_compact(value), "{\"text\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    // Keys go through the same replacement as values.
    ordered_json ordered = {{"k\x80", "v"}};
    EXPECT_EQ(dump_compact(ordered), "{\"k\xEF\xBF\xBD\":\"v\"}");
}

// The library's own compact text, which dump_compact must give byte for byte.
template <class Json>
std::string library_text(const Json& value)
{
    // An indent of -1 selects the compact form, and the replace handler substitutes U+FFFD for
    // ill-formed UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A string of bytes drawn mostly from those an escaper treats specially.
std::string random_text(std::mt19937& random)
{
    static const std::string_view kPieces[] = {
        "a", "Z", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", std::string_view("\0", 1), "\x01", "\x1F", "\x7F",
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xEF\xBF\xBD",
        // ill-formed: a lone continuation, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF
        "\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
    std::uniform_int_distribution<std::size_t> length(0, 40);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> ill_formed(0, 9);
    // True nine times in ten, so most strings are well formed and the rest may hold broken
    // sequences among ordinary text.
    const bool keep_well_formed = ill_formed(random) != 0;
    std::string text;
    for (std::size_t n = length(random); n != 0; --n) {
        // The last six pieces are the ill-formed ones, so this count must change with the table. A
        // skipped piece is not drawn again; the string just gets shorter.
        const auto index = piece(random);
        if (keep_well_formed && index >= std::size(kPieces) - 6)
            continue;
        text += kPieces[index];
    }
    return text;
}

// Builds a random value of either JSON type. Kinds 7 and 8 are arrays and objects of up to three
// members. They are drawn only down to depth 3, so recursion always ends with scalars at depth 4.
template <class Json>
Json random_value(std::mt19937& random, int depth)
{
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 6 : 8);
    switch (kind(random)) {
    case 0: return nullptr;
    case 1: return random() % 2 == 0;
    // Each draw is 32 bits wide, so the result stays within about 2^44 either way and cannot
    // overflow.
    case 2: return static_cast<std::int64_t>(random()) - static_cast<std::int64_t>(random()) * 4096;
    case 3: {
        const std::int64_t edges[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
        return edges[random() % 4];
    }
    // The top three unsigned values, all beyond the range of int64_t, so writing them as signed
    // would show.
    case 4: return std::numeric_limits<std::uint64_t>::max() - random() % 3;
    case 5: {
        // Includes negative zero, a whole number that must keep its ".0", and NaN and infinity,
        // which have no JSON form and which the library writes as null.
        const double values[] = {0.1, -0.0, 1e300, 3.0, 2.5e-8, std::nan(""), std::numeric_limits<double>::infinity()};
        return values[random() % 7];
    }
    case 6: return random_text(random);
    case 7: {
        Json items = Json::array();
        for (auto n = random() % 4; n != 0; --n)
            items.push_back(random_value<Json>(random, depth + 1));
        return items;
    }
    default: {
        Json members = Json::object();
        for (auto n = random() % 4; n != 0; --n)
            members[random_text(random)] = random_value<Json>(random, depth + 1);
        return members;
    }
    }
}

TEST(JsonDumping, GivesTheLibrarysOwnTextForEveryKindOfValue)
{
    // Binary data has no JSON form; the library writes it as an object with its bytes and subtype,
    // and dump_compact has to match. The last value puts an escape and a multi-byte character
    // after 40000 plain ones.
    const json kCases[] = {
        json(nullptr),
        json::object(),
        json::array(),
        json(""),
        json("\x7F and \x1F and \"quoted\" \\ back\nslash\t\b\f\r"),
        json::binary({1, 2, 3}),
        json({{"prompt", json::array({{{"type", "text"}, {"text", std::string(40000, 'x') + "\n\xE2\x82\xAC"}}})}}),
    };
    for (const auto& value : kCases)
        EXPECT_EQ(dump_compact(value), library_text(value));
    // Every byte that is or is close to one that must be escaped, at every place in a word.
    for (const std::string_view byte : {"\"", "\\", "\n", "\x01", "\x1F", " ", "!", "#", "[", "]", "\x7F", "\xC3\xA9"})
        for (std::size_t offset = 0; offset < 17; ++offset) {
            const json value(std::string(offset, 'a') + std::string(byte) + std::string(10, 'b'));
            EXPECT_EQ(dump_compact(value), library_text(value)) << value.get<std::string>();
        }

    // A fixed seed makes a failing case number repeatable. Both types draw from the same
    // generator, so adding or removing a draw changes every later case.
    std::mt19937 random(20270101);
    for (int i = 0; i < 3000; ++i) {
        const auto plain = random_value<json>(random, 0);
        ASSERT_EQ(dump_compact(plain), library_text(plain)) << "case " << i;
        const auto ordered = random_value<ordered_json>(random, 0);
        ASSERT_EQ(dump_compact(ordered), library_text(ordered)) << "case " << i;
    }
}

TEST(JsonParsing, ReadsValuesAndReportsSyntaxErrors)
{
    auto value = parse_json(R"({"a":[1,{"b":"c"}],"n":-5})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["a"][1]["b"], "c");

    auto broken = parse_json(R"({"a":)");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, JsonError::Kind::Syntax);
    // The text is five bytes long; offset 6 is the position just past its end, where a value was
    // expected.
    EXPECT_EQ(broken.error().byte_offset, 6u);
    EXPECT_FALSE(broken.error().display().empty());

    // Empty input, text after the document and invalid UTF-8 inside a string are all errors.
    // Unlike the writer, the parser does not replace bad bytes.
    EXPECT_FALSE(parse_json("").has_value());
    EXPECT_FALSE(parse_json("{} trailing").has_value());
    EXPECT_FALSE(parse_json("\"\xFF\"").has_value());
}

TEST(JsonParsing, OrderedParseKeepsDocumentOrder)
{
    auto value = parse_ordered_json(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(dump_compact(*value), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST(JsonParsing, PlainParseAcceptsDuplicateKeys)
{
    auto value = parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(value.has_value());
    // The two members collapse into one without an error; callers that must notice need one of the
    // other parsers.
    EXPECT_EQ(value->size(), 1u);
}

struct DuplicateCase {
    std::string_view text;
    bool refused;
};

// The refused cases put the repeat at the top, in a nested object, beneath arrays, and after other
// containers have closed, so the outer object's names must survive the inner ones. The accepted
// cases show that names are compared by case, that each object has its own set, and that a string
// value equal to a name does not count.
constexpr DuplicateCase kDuplicateCases[] = {
    {R"({"a":1,"a":2})", true},
    {R"({"a":1,"b":{"c":1,"c":1}})", true},
    {R"([0,[{"x":{"y":[{"k":1,"k":2}]}}]])", true},
    {R"({"a":{"b":1},"c":[{"d":1}],"a":3})", true},
    {R"({"a":1,"A":2})", false},
    {R"([{"a":1},{"a":2}])", false},
    {R"({"a":{"a":{"a":1}}})", false},
    {R"({"a":[1,2],"b":{"a":1},"c":"a"})", false},
    {R"({})", false},
    {R"("text")", false},
};

TEST(JsonParsing, RefusesDuplicateKeysAtEveryDepthWhereAsked)
{
    for (const auto& c : kDuplicateCases) {
        SCOPED_TRACE(c.text);
        auto plain = parse_json_refusing_duplicates(c.text);
        auto ordered = parse_ordered_json_refusing_duplicates(c.text);
        EXPECT_EQ(plain.has_value(), !c.refused);
        EXPECT_EQ(ordered.has_value(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(plain.error().kind, JsonError::Kind::DuplicateKey);
            EXPECT_EQ(ordered.error().kind, JsonError::Kind::DuplicateKey);
        } else {
            // Where nothing repeats, refusing duplicates must not alter the result. The ordered
            // value is compared as text because that also checks member order.
            EXPECT_EQ(*plain, parse_json(c.text).value());
            EXPECT_EQ(dump_compact(*ordered), dump_compact(parse_ordered_json(c.text).value()));
        }
    }
}

TEST(JsonParsing, DuplicateErrorNamesTheKeyAndSyntaxErrorsStillReported)
{
    auto refused = parse_json_refusing_duplicates(R"({"x":{"dup":1,"dup":2}})");
    ASSERT_FALSE(refused.has_value());
    // Looks only for the name in the message, so the wording around it can change.
    EXPECT_NE(refused.error().display().find("dup"), std::string::npos);

    auto broken = parse_json_refusing_duplicates(R"({"a":1,)");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, JsonError::Kind::Syntax);
}

TEST(JsonParsing, ReadsEveryValueKindAsTheLibraryDoes)
{
    constexpr std::string_view kTexts[] = {
        R"({"n":null,"t":true,"f":false,"i":-3,"u":18446744073709551615,"d":1.25e3,"s":"\u00e9","a":[[],{},[1,[2]]]})",
        R"([{"b":1,"a":2},{"a":{"c":[{"x":1}],"b":2}}])",
        R"(  "text"  )",
        R"(0)",
    };
    for (const auto text : kTexts) {
        SCOPED_TRACE(text);
        // Always goes on; none of these texts repeats a name, so the callback plays no part in the
        // result.
        const auto noted = [](std::span<const JsonPathStep>, std::string_view) { return true; };
        EXPECT_EQ(parse_json_noting_repeats(text, noted).value(), parse_json(text).value());
        EXPECT_EQ(dump_compact(parse_ordered_json_noting_repeats(text, noted).value()),
                  dump_compact(parse_ordered_json(text).value()));
    }
}

TEST(JsonParsing, TellsEachRepeatWithThePathToItsObject)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> told;  // each repeat as its path steps and the name, joined by "/"
    };
    // The path leads to the object and does not include the repeated name: in "x/1/k" the steps
    // are member "x" and index 1, and "k" is the name. Three members called "q" are told twice,
    // once for each after the first.
    const Case cases[] = {
        {R"({"a":1,"a":2})", {"a"}},
        {R"({"x":[{"k":1},{"k":1,"k":2}],"y":{"z":{"q":0,"q":1,"q":2}}})", {"x/1/k", "y/z/q", "y/z/q"}},
        {R"([[{"m":{},"m":[]}]])", {"0/0/m"}},
        {R"({"a":{"b":1},"b":{"a":1}})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const bool ordered : {false, true}) {
            std::vector<std::string> told;
            const auto note = [&told](std::span<const JsonPathStep> path, std::string_view name) {
                std::string entry;
                for (const auto& step : path) {
                    // A step holds either a member name or an array index, so the index branch can
                    // take the size_t without asking.
                    if (const auto* key = std::get_if<std::string>(&step))
                        entry += *key + "/";
                    else
                        entry += std::to_string(std::get<std::size_t>(step)) + "/";
                }
                told.push_back(entry + std::string(name));
                return true;
            };
            // Both parsers must tell the same repeats in the same order, whatever order their
            // result keeps.
            const bool parsed = ordered ? parse_ordered_json_noting_repeats(c.text, note).has_value()
                                        : parse_json_noting_repeats(c.text, note).has_value();
            EXPECT_TRUE(parsed);
            EXPECT_EQ(told, c.told);
        }
    }
}

TEST(JsonParsing, KeepsTheLastOfRepeatedMembersInTheFirstOnesPlace)
{
    const auto go_on = [](std::span<const JsonPathStep>, std::string_view) { return true; };
    const std::string_view text = R"({"b":1,"a":{"x":1},"b":[2],"a":3})";
    // "b" stays first although its last value comes after "a", and "a" is replaced as a whole,
    // from an object to a number.
    EXPECT_EQ(dump_compact(parse_ordered_json_noting_repeats(text, go_on).value()), R"({"b":[2],"a":3})");
    EXPECT_EQ(dump_compact(parse_json_noting_repeats(text, go_on).value()), R"({"a":3,"b":[2]})");
}

TEST(JsonParsing, StopsAtTheFirstRepeatItIsToldToRefuse)
{
    int told = 0;
    // Returns true for the repeat of "a" and false for that of "b". Parsing stops there, so the
    // count stays at 2 and "c" is never told.
    const auto refuse_second = [&told](std::span<const JsonPathStep>, std::string_view) { return ++told < 2; };
    const auto refused = parse_json_noting_repeats(R"({"a":1,"a":2,"b":1,"b":2,"c":1,"c":2})", refuse_second);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, JsonError::Kind::DuplicateKey);
    EXPECT_EQ(refused.error().display(), "duplicate key \"b\"");
    EXPECT_EQ(told, 2);
}

TEST(JsonParsing, ReportsWhereTextThatIsNotJsonStops)
{
    const auto go_on = [](std::span<const JsonPathStep>, std::string_view) { return true; };
    for (const std::string_view text : {R"({"a":1,)", R"({"a":1} x)", "", R"([1,2)"}) {
        SCOPED_TRACE(text);
        const auto broken = parse_json_noting_repeats(text, go_on);
        ASSERT_FALSE(broken.has_value());
        EXPECT_EQ(broken.error().kind, JsonError::Kind::Syntax);
        // Position and message must equal those of parse_json, so callers can switch parsers
        // without a change in what they report.
        EXPECT_EQ(broken.error().byte_offset, parse_json(text).error().byte_offset);
        EXPECT_EQ(broken.error().display(), parse_json(text).error().display());
    }
}

TEST(JsonKeyOrder, ConvertsBetweenSortedAndDeclaredOrder)
{
    auto ordered =
        parse_ordered_json(R"({"b":{"d":1,"c":[{"z":1,"y":2}]},"a":18446744073709551615,"f":-1,"g":1.5})").value();
    // Sorting reaches objects inside arrays as well: {"z":1,"y":2} within "c" comes out with "y"
    // first.
    auto sorted = to_sorted(ordered);
    EXPECT_EQ(dump_compact(sorted), R"({"a":18446744073709551615,"b":{"c":[{"y":2,"z":1}],"d":1},"f":-1,"g":1.5})");
    // The conversion must keep the number's kind; as a signed integer or a double this value would
    // change.
    EXPECT_TRUE(sorted["a"].is_number_unsigned());
    // Going back gives the ordered type but not the original order, which is lost once the members
    // are sorted.
    EXPECT_EQ(dump_compact(to_ordered(sorted)), dump_compact(sorted));
}

TEST(JsonAccessors, LookUpMembersOfTheRightType)
{
    const auto value =
        parse_json(R"({"s":"text","b":true,"i":-3,"u":7,"big":18446744073709551615,"f":1.5,"o":{},"a":[],"n":null})")
            .value();
    EXPECT_EQ(get_string(value, "s"), "text");
    // A member of another type reads the same as a missing one; nothing is converted and nothing
    // is thrown.
    EXPECT_EQ(get_string(value, "b"), std::nullopt);
    EXPECT_EQ(get_string(value, "missing"), std::nullopt);
    EXPECT_EQ(get_bool(value, "b"), true);
    EXPECT_EQ(get_bool(value, "i"), std::nullopt);
    EXPECT_EQ(get_int64(value, "i"), -3);
    EXPECT_EQ(get_int64(value, "u"), 7);
    // 2^64 - 1 exceeds the int64_t range, so the result is empty rather than wrapped to -1. In the
    // same way 1.5 is not truncated and -3 is not given as unsigned.
    EXPECT_EQ(get_int64(value, "big"), std::nullopt);
    EXPECT_EQ(get_int64(value, "f"), std::nullopt);
    EXPECT_EQ(get_uint64(value, "u"), 7u);
    EXPECT_EQ(get_uint64(value, "big"), 18446744073709551615u);
    EXPECT_EQ(get_uint64(value, "i"), std::nullopt);
    EXPECT_NE(get_object(value, "o"), nullptr);
    EXPECT_EQ(get_object(value, "a"), nullptr);
    EXPECT_NE(get_array(value, "a"), nullptr);
    // The pointer tells a member that holds null from one that is absent, which gives nullptr.
    EXPECT_NE(get_member(value, "n"), nullptr);
    EXPECT_EQ(get_member(value, "missing"), nullptr);
    // Looking up a name in something that is not an object gives nothing instead of throwing.
    EXPECT_EQ(get_string(json::array({"s"}), "s"), std::nullopt);

    const auto ordered = parse_ordered_json(R"({"s":"x","i":2})").value();
    EXPECT_EQ(get_string(ordered, "s"), "x");
    EXPECT_EQ(get_uint64(ordered, "i"), 2u);
    EXPECT_EQ(get_bool(ordered, "s"), std::nullopt);
}

}  // namespace
}  // namespace talvaro::core
