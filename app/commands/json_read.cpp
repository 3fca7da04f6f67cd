/*
 * Converts JSON values to C++ values, or reports what was found and what was expected. A reader
 * that rejects its own value leaves the error path empty, since it does not know where that value
 * sits. Whoever stepped into a member or element then prepends that step with in_member or
 * at_index, so a path grows from the innermost step outwards. describe_json words the rejected
 * value for the type errors.
 */
#include "commands/json_read.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace talvaro::commands {
namespace {

JsonReadError invalid_type(const nlohmann::json& value, std::string_view expected)
{
    return {{}, "invalid type: " + describe_json(value) + ", expected " + std::string(expected)};
}

// The replace handler turns invalid UTF-8 into U+FFFD. The default handler would throw, and
// building an error message would then fail with an exception instead of returning the error.
std::string dump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string JsonReadError::display() const { return path.empty() ? reason : path + ": " + reason; }

// Consumes the error and puts the member in front of the path gathered so far. A dot is added only
// before a name: member `a` turns path `b` into `a.b`, `[2]` into `a[2]`, and an empty path into
// `a`.
JsonReadError JsonReadError::in_member(std::string_view member) &&
{
    std::string outer(member);
    if (!path.empty() && path.front() != '[')
        outer += '.';
    path = outer + path;
    return std::move(*this);
}

// Same joining rule as in_member: index 3 turns `name` into `[3].name` and `[1]` into `[3][1]`.
JsonReadError JsonReadError::at_index(std::size_t index) &&
{
    std::string outer = "[" + std::to_string(index) + "]";
    if (!path.empty() && path.front() != '[')
        outer += '.';
    path = outer + path;
    return std::move(*this);
}

// Scalars are spelled out with their value, while arrays and objects give only their kind, which
// keeps nested content out of messages.
std::string describe_json(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean " + dump(value);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer " + dump(value);
    case nlohmann::json::value_t::number_float: return "floating point " + dump(value);
    case nlohmann::json::value_t::string: return "string " + dump(value);
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    default: return "a value";
    }
}

std::expected<std::uint32_t, JsonReadError> read_u32(const nlohmann::json& value)
{
    constexpr std::string_view kExpected = "an unsigned 32-bit integer";
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // This test comes first because is_number_integer is also true for unsigned values. Reading
    // those as int64 would turn numbers above its maximum negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= kMax)
            return static_cast<std::uint32_t>(number);
        return std::unexpected(JsonReadError{{}, "invalid value " + dump(value) + ", expected " + std::string(kExpected)});
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // Reached by values stored as signed, such as -1. The sign is checked before the cast,
        // because -1 as uint64 would be a huge number. A float such as 3.0 matches neither branch
        // and is a type error.
        if (number >= 0 && static_cast<std::uint64_t>(number) <= kMax)
            return static_cast<std::uint32_t>(number);
        return std::unexpected(JsonReadError{{}, "invalid value " + dump(value) + ", expected " + std::string(kExpected)});
    }
    return std::unexpected(invalid_type(value, kExpected));
}

std::expected<double, JsonReadError> read_f64(const nlohmann::json& value)
{
    if (!value.is_number())
        return std::unexpected(invalid_type(value, "a number"));
    // Integers are accepted too; beyond 2^53 the conversion may round.
    return value.get<double>();
}

std::expected<std::string, JsonReadError> read_string(const nlohmann::json& value)
{
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<std::vector<std::string>, JsonReadError> read_string_list(const nlohmann::json& value)
{
    if (!value.is_array())
        return std::unexpected(invalid_type(value, "a list of strings"));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto text = read_string(value[i]);
        // The first bad element ends the read: for ["a", 5] the path is `[1]` and the reason
        // speaks of integer 5.
        if (!text)
            return std::unexpected(std::move(text).error().at_index(i));
        texts.push_back(std::move(*text));
    }
    return texts;
}

// Accepts a name either as a plain string or as an object whose single member has that name and a
// null value, so "accept" and {"accept": null} give the same index. Matching is exact and the
// first equal name wins.
std::expected<std::size_t, JsonReadError> read_enum_index(const nlohmann::json& value, std::string_view type,
                                                          std::span<const std::string_view> names)
{
    // Points at text inside `value`, so no copy is made for either form.
    const std::string* name = nullptr;
    if (value.is_string()) {
        name = value.get_ptr<const std::string*>();
    } else if (value.is_object() && value.size() == 1) {
        const auto& member = *value.begin();
        if (!member.is_null())
            return std::unexpected(JsonReadError{{}, "invalid type: " + describe_json(member) +
                                                         ", expected null as the value of `" + value.begin().key() + "`"});
        name = &value.begin().key();
    } else {
        return std::unexpected(invalid_type(value, "a " + std::string(type) + " name"));
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == *name)
            return i;
    std::string expected;
    for (const auto candidate : names) {
        expected += expected.empty() ? "" : ", ";
        expected += "`" + std::string(candidate) + "`";
    }
    return std::unexpected(
        JsonReadError{{}, "unknown " + std::string(type) + " `" + *name + "`, expected one of " + expected});
}

// Collects one pointer per wanted member, in the order of `members`, whichever form the record
// takes. An object is looked up by name and its extra members are ignored; an array is taken by
// position and must have exactly as many elements as `members`. The pointers refer into `value`,
// which must therefore outlive their use.
std::expected<RecordFields, JsonReadError> RecordFields::read(const nlohmann::json& value, std::string_view record,
                                                              std::initializer_list<std::string_view> members)
{
    std::vector<const nlohmann::json*> values;
    values.reserve(members.size());
    if (value.is_object()) {
        for (const auto member : members) {
            const auto it = value.find(std::string(member));
            if (it == value.end())
                return std::unexpected(JsonReadError{{}, "missing member `" + std::string(member) + "`"});
            values.push_back(&*it);
        }
        return RecordFields(std::move(values));
    }
    if (value.is_array()) {
        if (value.size() != members.size())
            return std::unexpected(JsonReadError{{}, "invalid length " + std::to_string(value.size()) + ", expected " +
                                                         std::string(record) + " with " +
                                                         std::to_string(members.size()) + " elements"});
        for (const auto& element : value)
            values.push_back(&element);
        return RecordFields(std::move(values));
    }
    return std::unexpected(invalid_type(value, std::string(record)));
}

}  // namespace talvaro::commands
