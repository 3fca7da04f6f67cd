/*
 * Turns parsed JSON values into C++ strings, booleans, numbers, enumeration indexes and record
 * slots, and describes a value in words for messages. The readers test the JSON kind before
 * converting, so a mismatch comes back as a fault value rather than a library exception. Faults
 * and record slots point into the caller's JSON, which has to outlive them and stay unmodified
 * while they are in use.
 */
#include "core/json_value_reader.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace talvaro::core {

namespace {

using Json = nlohmann::json;

std::string dump(const Json& value)
{
    // The -1 keeps the text on one line and false leaves non-ASCII characters unescaped; without
    // the replace handler, invalid UTF-8 would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

JsonReadFault fault(JsonReadFault::Kind kind, const Json& found)
{
    return JsonReadFault{kind, &found, {}, 0};
}

}  // namespace

std::string describe_json_value(const Json& value, JsonWording wording)
{
    const bool plain = wording == JsonWording::Plain;
    const auto shown = [&](const Json& scalar) { return plain ? dump(scalar) : "`" + dump(scalar) + "`"; };
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean " + shown(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer " + shown(value);
    case Json::value_t::number_float: return "floating point " + shown(value);
    // Strings get no backquotes in either wording; their JSON text already carries double quotes.
    case Json::value_t::string: return "string " + dump(value);
    case Json::value_t::array: return plain ? "an array" : "sequence";
    case Json::value_t::object: return plain ? "an object" : "map";
    default: return plain ? "a value" : "value";
    }
}

std::string backquoted_list(std::span<const std::string_view> texts)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += '`';
        out += texts[i];
        out += '`';
    }
    return out;
}

// With the names on and off, both "off" and {"off": null} give 1, {"off": 3} gives NonNullValue
// and {"dim": 3} gives UnknownName, because the name is looked up before the value is checked. If
// names holds a duplicate, the lower index wins.
JsonReadResult<std::size_t> read_json_enum_index(const Json& value, std::span<const std::string_view> names)
{
    auto match = [&](const std::string& name, const Json* object_value) -> JsonReadResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return i;
        return std::unexpected(JsonReadFault{JsonReadFault::Kind::UnknownName, object_value, name, 0});
    };
    if (value.is_string())
        return match(value.get_ref<const std::string&>(), nullptr);
    if (!value.is_object())
        return std::unexpected(fault(JsonReadFault::Kind::WrongType, value));
    if (value.size() != 1)
        return std::unexpected(fault(JsonReadFault::Kind::NotSingleKey, value));
    const auto entry = value.begin();
    auto index = match(entry.key(), &entry.value());
    if (index && !entry.value().is_null())
        return std::unexpected(JsonReadFault{JsonReadFault::Kind::NonNullValue, &entry.value(), entry.key(), 0});
    return index;
}

JsonReadResult<std::string> read_json_string(const Json& value)
{
    if (!value.is_string())
        return std::unexpected(fault(JsonReadFault::Kind::WrongType, value));
    return value.get<std::string>();
}

JsonReadResult<bool> read_json_bool(const Json& value)
{
    if (!value.is_boolean())
        return std::unexpected(fault(JsonReadFault::Kind::WrongType, value));
    return value.get<bool>();
}

JsonReadResult<std::uint32_t> read_json_u32(const Json& value)
{
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // Parsed non-negative integers are stored as unsigned, and is_number_integer() is true for
    // them too, so this test comes first; the signed branch is left with negative numbers and
    // values built from signed C++ integers. 4294967296 and -1 give OutOfRange, while 5.0 is
    // stored as a float and gives WrongType.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= kMax)
            return static_cast<std::uint32_t>(number);
        return std::unexpected(fault(JsonReadFault::Kind::OutOfRange, value));
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && static_cast<std::uint64_t>(number) <= kMax)
            return static_cast<std::uint32_t>(number);
        return std::unexpected(fault(JsonReadFault::Kind::OutOfRange, value));
    }
    return std::unexpected(fault(JsonReadFault::Kind::WrongType, value));
}

JsonReadResult<double> read_json_number(const Json& value)
{
    if (!value.is_number())
        return std::unexpected(fault(JsonReadFault::Kind::WrongType, value));
    // Integers beyond 2^53 can lose precision: 9007199254740993 becomes 9007199254740992.
    return value.get<double>();
}

JsonReadResult<std::vector<const Json*>> read_json_record(const Json& value, std::span<const JsonField> fields,
                                                          RecordForms forms, RepeatedKeyTest repeated)
{
    std::vector<const Json*> out(fields.size(), nullptr);
    if (forms == RecordForms::ObjectOrArray && value.is_array()) {
        // Elements match fields by position, so trailing optional fields cannot be left out: for
        // two fields, [1] is TooFewElements with length 1, while [1, null] passes and leaves the
        // second slot null if that field is optional.
        if (value.size() != fields.size()) {
            const auto kind = value.size() < fields.size() ? JsonReadFault::Kind::TooFewElements
                                                           : JsonReadFault::Kind::TooManyElements;
            return std::unexpected(JsonReadFault{kind, &value, {}, value.size()});
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Json& element = value[i];
            // A required field keeps its JSON null as a found value, so the caller has to deal
            // with it.
            if (!fields[i].required && element.is_null())
                continue;
            out[i] = &element;
        }
        return out;
    }
    if (!value.is_object())
        return std::unexpected(fault(JsonReadFault::Kind::WrongType, value));
    // Faults come in field order, not text order. The repeat test runs before the lookup because
    // the parsed object holds just one of the repeated members.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto key = fields[i].key;
        if (repeated != nullptr && repeated(value, key))
            return std::unexpected(JsonReadFault{JsonReadFault::Kind::DuplicateMember, &value, std::string(key), 0});
        const auto found = value.find(key);
        if (found == value.end() || (!fields[i].required && found->is_null())) {
            if (fields[i].required)
                return std::unexpected(JsonReadFault{JsonReadFault::Kind::MissingMember, &value, std::string(key), 0});
            continue;
        }
        out[i] = &*found;
    }
    return out;
}

}  // namespace talvaro::core
