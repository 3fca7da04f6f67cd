/*
 * Wraps the JSON readers of core and turns their faults into an ArgumentReadError worded for the
 * command's caller. The path of an error is built from the inside out: a failing reader leaves it
 * empty, and each list or record around the value prepends its own step while the error travels
 * outwards. Messages are assembled from kinds, lengths and expected names, so a new message must
 * not quote the value received. No state is kept between calls.
 */
#include "commands/argument_reader.hpp"

#include "core/json_value_reader.hpp"

#include <nlohmann/json.hpp>

namespace talvaro::commands {
namespace {

// The expected text is inserted as it stands, so callers pass it with its article, as in "a
// number".
ArgumentReadError invalid_type(const nlohmann::json& value, std::string_view expected)
{
    return {{}, "invalid type: " + describe_argument(value) + ", expected " + std::string(expected)};
}

}  // namespace

std::string ArgumentReadError::display() const
{
    return path.empty() ? reason : path + ": " + reason;
}

// A dot goes in only before a member name: "[0].sequence" under "breadcrumbs" becomes
// "breadcrumbs[0].sequence", while "sequence" under "item" becomes "item.sequence". An empty path
// becomes the member alone. The error is consumed, hence the rvalue qualifier.
ArgumentReadError ArgumentReadError::in_member(std::string_view member) &&
{
    std::string outer(member);
    if (!path.empty() && path.front() != '[')
        outer += '.';
    path = outer + path;
    return std::move(*this);
}

// Index 1 around "[2]" gives "[1][2]", around "sequence" "[1].sequence", and around an empty path
// "[1]".
ArgumentReadError ArgumentReadError::at_index(std::size_t index) &&
{
    std::string outer = "[" + std::to_string(index) + "]";
    if (!path.empty() && path.front() != '[')
        outer += '.';
    path = outer + path;
    return std::move(*this);
}

// Only the kind of the value: an argument may carry a secret (an API key sent to a sign-in), and
// the refusal's text reaches the interface and may be logged.
std::string describe_argument(const nlohmann::json& value)
{
    // nlohmann::json keeps signed and unsigned integers as separate types; both read as "integer"
    // here. The default covers binary and discarded values.
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    default: return "a value";
    }
}

core::Result<std::uint32_t, ArgumentReadError> read_argument_u32(const nlohmann::json& value)
{
    constexpr std::string_view kExpected = "an unsigned 32-bit integer";
    auto number = core::read_json_u32(value);
    if (number)
        return *number;
    // Such a value has the right kind, so the type message would refuse an integer for being an
    // integer.
    if (number.error().kind == core::JsonReadFault::Kind::OutOfRange)
        return std::unexpected(
            ArgumentReadError{{}, "invalid value: integer out of range, expected " + std::string(kExpected)});
    return std::unexpected(invalid_type(value, kExpected));
}

core::Result<double, ArgumentReadError> read_argument_f64(const nlohmann::json& value)
{
    auto number = core::read_json_number(value);
    if (!number)
        return std::unexpected(invalid_type(value, "a number"));
    return *number;
}

core::Result<std::string, ArgumentReadError> read_argument_string(const nlohmann::json& value)
{
    auto text = core::read_json_string(value);
    if (!text)
        return std::unexpected(invalid_type(value, "a string"));
    return std::move(*text);
}

core::Result<std::vector<std::string>, ArgumentReadError> read_argument_string_list(const nlohmann::json& value)
{
    if (!value.is_array())
        return std::unexpected(invalid_type(value, "a list of strings"));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    // The first bad element ends the read and drops the texts gathered so far: ["a", 5] displays
    // as "[1]: invalid type: integer, expected a string".
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto text = read_argument_string(value[i]);
        if (!text)
            return std::unexpected(std::move(text).error().at_index(i));
        texts.push_back(std::move(*text));
    }
    return texts;
}

core::Result<std::size_t, ArgumentReadError>
read_argument_enum_index(const nlohmann::json& value, std::string_view type, std::span<const std::string_view> names)
{
    auto index = core::read_json_enum_index(value, names);
    if (index)
        return *index;
    // For the object form, the fault is described by the value under the name, not by the whole
    // object: a 3 there reads "invalid type: integer, expected null as the value of" the name.
    // Without such a value the code falls through to the general messages.
    const auto& fault = index.error();
    using Kind = core::JsonReadFault::Kind;
    // The names quoted are the enumeration's own, never the text received.
    if (fault.kind == Kind::NonNullValue && fault.found != nullptr && !fault.found->is_null())
        return std::unexpected(ArgumentReadError{{},
                                                 "invalid type: " + describe_argument(*fault.found) +
                                                     ", expected null as the value of `" + fault.name + "`"});
    if (fault.kind == Kind::UnknownName)
        return std::unexpected(ArgumentReadError{
            {}, "unknown " + std::string(type) + " name, expected one of " + core::backquoted_list(names)});
    return std::unexpected(invalid_type(value, "a " + std::string(type) + " name"));
}

// The result holds pointers into `value`, which must therefore outlive it and stay unmodified; a
// temporary would leave operator[] with dangling pointers.
core::Result<ArgumentRecordFields, ArgumentReadError>
ArgumentRecordFields::read(const nlohmann::json& value, std::string_view record,
                           std::initializer_list<std::string_view> members)
{
    std::vector<core::JsonField> fields;
    fields.reserve(members.size());
    for (const auto member : members)
        fields.push_back({member, true});
    auto values = core::read_json_record(value, fields, core::RecordForms::ObjectOrArray);
    if (values)
        return ArgumentRecordFields(std::move(*values));
    const auto& fault = values.error();
    using Kind = core::JsonReadFault::Kind;
    switch (fault.kind) {
    case Kind::MissingMember: return std::unexpected(ArgumentReadError{{}, "missing member `" + fault.name + "`"});
    // Both length faults share one message: an array of 2 for a record "a point" of 3 members
    // gives "invalid length 2, expected a point with 3 elements".
    case Kind::TooFewElements:
    case Kind::TooManyElements:
        return std::unexpected(ArgumentReadError{{},
                                                 "invalid length " + std::to_string(fault.length) + ", expected " +
                                                     std::string(record) + " with " + std::to_string(members.size()) +
                                                     " elements"});
    default: return std::unexpected(invalid_type(value, std::string(record)));
    }
}

}  // namespace talvaro::commands
