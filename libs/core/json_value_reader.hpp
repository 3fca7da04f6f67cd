#pragma once

// Reading typed values out of parsed JSON: enumerations given as their text or as a one-key
// object whose value is null, records given as an object or as an array of exactly their fields,
// and plain strings, booleans and numbers. Failures are structured (JsonReadFault) so that each
// caller can word them in its own interface's style: the domain's record-field reader words them
// as the records' read errors, the commands' argument reader as a command's argument error.

#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::core {

struct JsonReadFault {
    enum class Kind {
        WrongType,  // a JSON kind the reader does not take
        OutOfRange,  // a number outside the type's range
        NotSingleKey,  // an enumeration object without exactly one key
        UnknownName,  // an enumeration name that is not one of the accepted names
        NonNullValue,  // a known enumeration name whose object value is not null
        MissingMember,  // a required record member absent from the object
        DuplicateMember,  // a record member the text names twice
        TooFewElements,  // the array form of a record, shorter than its fields
        TooManyElements,  // the array form of a record, longer than its fields
    };
    Kind kind = Kind::WrongType;
    // The value at fault, inside the value being read. For UnknownName and NonNullValue: the
    // object's one value, or null when the name was given as a string.
    const nlohmann::json* found = nullptr;
    std::string name;  // the enumeration name or member key concerned
    std::size_t length = 0;  // the array's length (TooFewElements, TooManyElements)
};

template <class T>
using JsonReadResult = Result<T, JsonReadFault>;

enum class JsonWording {
    Backquoted,  // "boolean `true`", "integer `5`", "sequence", "map"
    Plain,  // "boolean true", "integer 5", "an array", "an object"
};

// What a value is, for messages; strings are shown as JSON text.
std::string describe_json_value(const nlohmann::json& value, JsonWording wording);

// "`a`, `b`, `c`"
std::string backquoted_list(std::span<const std::string_view> texts);

// The index of the matching name.
JsonReadResult<std::size_t> read_json_enum_index(const nlohmann::json& value, std::span<const std::string_view> names);

JsonReadResult<std::string> read_json_string(const nlohmann::json& value);
JsonReadResult<bool> read_json_bool(const nlohmann::json& value);
// A JSON integer (no fraction, no exponent) from 0 to 4,294,967,295.
JsonReadResult<std::uint32_t> read_json_u32(const nlohmann::json& value);
// Any JSON number.
JsonReadResult<double> read_json_number(const nlohmann::json& value);

struct JsonField {
    std::string_view key;
    bool required = true;
};

enum class RecordForms { ObjectOrArray, ObjectOnly };

// Whether the text `object` was parsed from names `key` more than once.
using RepeatedKeyTest = bool (*)(const nlohmann::json& object, std::string_view key);

// One slot per field in declared order: the field's value, or null when it is absent (an
// optional field's JSON null also counts as absent). Pointers refer into `value`. Keys other
// than the fields are ignored.
JsonReadResult<std::vector<const nlohmann::json*>> read_json_record(const nlohmann::json& value,
                                                                    std::span<const JsonField> fields,
                                                                    RecordForms forms,
                                                                    RepeatedKeyTest repeated = nullptr);

}  // namespace talvaro::core
