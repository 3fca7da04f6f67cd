/*
 * Checks the functions that describe JSON values and read them as enum indices, scalars and record
 * fields, and the fault a reader gives when a value does not fit. Tables of inputs and expected
 * results are walked in loops that print the input when a check fails. Faults and record fields
 * hold raw pointers to JSON values, so a value has to stay alive while a test follows such a
 * pointer.
 */
#include "core/json_value_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::core {
namespace {

using nlohmann::json;
using Kind = JsonReadFault::Kind;

// The reader answers with an index into this list, so the order counts: "green" is 1 and "blue" is
// 2.
constexpr std::array<std::string_view, 3> kColours = {"red", "green", "blue"};

TEST(JsonDescribing, BothWordingsNameTheKindAndShowScalars)
{
    struct Case {
        json value;
        std::string backquoted;
        std::string plain;
    };
    // 18446744073709551615 is the largest unsigned 64-bit value and would come out wrong through a
    // signed type. The byte FF is not valid UTF-8; the text shows the bytes EF BF BD, the
    // replacement character U+FFFD, in its place.
    const std::vector<Case> cases = {
        {nullptr, "null", "null"},
        {true, "boolean `true`", "boolean true"},
        {-3, "integer `-3`", "integer -3"},
        {18446744073709551615ULL, "integer `18446744073709551615`", "integer 18446744073709551615"},
        {1.5, "floating point `1.5`", "floating point 1.5"},
        {"a\"b", R"(string "a\"b")", R"(string "a\"b")"},
        {std::string("x\xFF"), "string \"x\xEF\xBF\xBD\"", "string \"x\xEF\xBF\xBD\""},
        {json::array({1}), "sequence", "an array"},
        {json::object({{"k", 1}}), "map", "an object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_json_value(c.value, JsonWording::Backquoted), c.backquoted) << c.value.dump();
        EXPECT_EQ(describe_json_value(c.value, JsonWording::Plain), c.plain) << c.value.dump();
    }
    EXPECT_EQ(backquoted_list(kColours), "`red`, `green`, `blue`");
    EXPECT_EQ(backquoted_list({}), "");
}

TEST(JsonEnumReading, AcceptsTheNameAsTextOrAsAOneKeyObjectWithNull)
{
    // A result equals an index only when it holds a value, so a fault fails the check without
    // being dereferenced.
    EXPECT_EQ(read_json_enum_index(json("green"), kColours), 1u);
    EXPECT_EQ(read_json_enum_index(json::parse(R"({"blue":null})"), kColours), 2u);
}

TEST(JsonEnumReading, ReportsWhatWasWrongAndWhere)
{
    struct Case {
        std::string text;
        Kind kind;
        std::string name;
        std::optional<std::string> found;  // the dump of the value at fault; nullopt when none
    };
    // The name is judged before the value: {"pink":1} is an unknown name, and only a known name
    // such as "red" gets as far as the fault for a value that is not null. The two-key row expects
    // "blue" first because the json type sorts its keys.
    const std::vector<Case> cases = {
        {R"("pink")", Kind::UnknownName, "pink", std::nullopt},
        {R"({"pink":null})", Kind::UnknownName, "pink", "null"},
        {R"({"pink":1})", Kind::UnknownName, "pink", "1"},
        {R"({"red":{}})", Kind::NonNullValue, "red", "{}"},
        {R"({})", Kind::NotSingleKey, "", "{}"},
        {R"({"red":null,"blue":null})", Kind::NotSingleKey, "", R"({"blue":null,"red":null})"},
        {"7", Kind::WrongType, "", "7"},
        {"[\"red\"]", Kind::WrongType, "", "[\"red\"]"},
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.text);
        auto index = read_json_enum_index(value, kColours);
        ASSERT_FALSE(index.has_value()) << c.text;
        EXPECT_EQ(index.error().kind, c.kind) << c.text;
        EXPECT_EQ(index.error().name, c.name) << c.text;
        const json* found = index.error().found;
        // Keeps no value apart from a JSON null: "pink" expects nullopt, while {"pink":null}
        // expects the text "null".
        EXPECT_EQ(found ? std::optional<std::string>(found->dump()) : std::nullopt, c.found) << c.text;
    }
}

TEST(JsonScalarReading, ChecksKindsAndTheUnsignedRange)
{
    EXPECT_EQ(read_json_string(json("x")), "x");
    EXPECT_EQ(read_json_string(json(1)).error().kind, Kind::WrongType);
    EXPECT_EQ(read_json_bool(json(false)), false);
    EXPECT_EQ(read_json_bool(json(0)).error().kind, Kind::WrongType);
    EXPECT_EQ(read_json_number(json(3)), 3.0);
    EXPECT_EQ(read_json_number(json("3")).error().kind, Kind::WrongType);

    EXPECT_EQ(read_json_u32(json(0)), 0u);
    EXPECT_EQ(read_json_u32(json(4294967295ULL)), 4294967295u);
    EXPECT_EQ(read_json_u32(json::parse("4294967296")).error().kind, Kind::OutOfRange);
    // A negative integer is a range fault, while 1.0 is a kind fault although its value would fit.
    EXPECT_EQ(read_json_u32(json(-1)).error().kind, Kind::OutOfRange);
    EXPECT_EQ(read_json_u32(json(1.0)).error().kind, Kind::WrongType);
    EXPECT_EQ(read_json_u32(json("1")).error().kind, Kind::WrongType);
}

// One helper expects success and the other a fault; on the opposite outcome each records a failure
// and returns a default.
class JsonRecordReading : public ::testing::Test {
protected:
    // Results follow this order in both forms: index 0 is the required field, index 1 the optional
    // one.
    static constexpr std::array<JsonField, 2> kFields = {JsonField{"name", true}, JsonField{"note", false}};

    static std::vector<const json*> read(const json& value, RecordForms forms = RecordForms::ObjectOrArray)
    {
        auto fields = read_json_record(value, kFields, forms);
        EXPECT_TRUE(fields.has_value()) << value.dump();
        return fields.value_or(std::vector<const json*>{});
    }

    static JsonReadFault fault(const json& value, RecordForms forms = RecordForms::ObjectOrArray,
                               RepeatedKeyTest repeated = nullptr)
    {
        auto fields = read_json_record(value, kFields, forms, repeated);
        EXPECT_FALSE(fields.has_value()) << value.dump();
        return fields ? JsonReadFault{} : fields.error();
    }
};

TEST_F(JsonRecordReading, ReadsTheObjectAndTheArrayForms)
{
    const json object = json::parse(R"({"note":"n","name":"a","other":1})");
    auto fields = read(object);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(*fields[0], "a");
    EXPECT_EQ(*fields[1], "n");

    const json array = json::parse(R"(["a",null])");
    fields = read(array);
    ASSERT_EQ(fields.size(), 2u);
    // Compares addresses: the field is the element itself, not a copy.
    EXPECT_EQ(fields[0], &array[0]);
    EXPECT_EQ(fields[1], nullptr);
}

TEST_F(JsonRecordReading, AnOptionalFieldIsAbsentWhenMissingOrNullButARequiredNullIsKept)
{
    EXPECT_EQ(read(json::parse(R"({"name":"a"})"))[1], nullptr);
    EXPECT_EQ(read(json::parse(R"({"name":"a","note":null})"))[1], nullptr);
    // The fields point into the value read, so it must outlive them.
    const json required_null = json::parse(R"({"name":null})");
    const auto fields = read(required_null);
    ASSERT_NE(fields[0], nullptr);
    EXPECT_TRUE(fields[0]->is_null());
}

TEST_F(JsonRecordReading, ReportsShapeFaults)
{
    auto missing = fault(json::parse(R"({"note":"n"})"));
    EXPECT_EQ(missing.kind, Kind::MissingMember);
    EXPECT_EQ(missing.name, "name");

    auto few = fault(json::parse(R"(["a"])"));
    EXPECT_EQ(few.kind, Kind::TooFewElements);
    // The length is the count found, not the two expected; even the optional field needs its place
    // in an array.
    EXPECT_EQ(few.length, 1u);
    auto many = fault(json::parse(R"(["a",null,3])"));
    EXPECT_EQ(many.kind, Kind::TooManyElements);
    EXPECT_EQ(many.length, 3u);

    EXPECT_EQ(fault(json(1)).kind, Kind::WrongType);
    EXPECT_EQ(fault(json::parse(R"(["a",null])"), RecordForms::ObjectOnly).kind, Kind::WrongType);
}

TEST_F(JsonRecordReading, AKeyTheTextRepeatsIsRefusedBeforeItIsLookedUp)
{
    // Calls "note" repeated whatever the text holds. The object below has no "note", yet the fault
    // must name it.
    const RepeatedKeyTest note_repeated = [](const json&, std::string_view key) { return key == "note"; };
    auto repeated = fault(json::parse(R"({"name":"a"})"), RecordForms::ObjectOrArray, note_repeated);
    EXPECT_EQ(repeated.kind, Kind::DuplicateMember);
    EXPECT_EQ(repeated.name, "note");
}

}  // namespace
}  // namespace talvaro::core
