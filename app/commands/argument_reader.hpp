#pragma once

// Reading a command's JSON arguments into typed values, with errors that name the path inside the
// argument and are worded as the command's error message.

#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::commands {

// Why a JSON value could not be read as the expected type, and where inside it.
struct ArgumentReadError {
    std::string path;  // e.g. "breadcrumbs[0].sequence"; empty for the value itself
    std::string reason;

    // "breadcrumbs[0].sequence: invalid type: string, expected an unsigned 32-bit integer"; never
    // the value received.
    std::string display() const;

    // The same error, seen from the record that holds it under `member`.
    ArgumentReadError in_member(std::string_view member) &&;
    // The same error, seen from the list that holds it at `index`.
    ArgumentReadError at_index(std::size_t index) &&;
};

// A JSON integer (no fraction, no exponent) from 0 to 4,294,967,295.
core::Result<std::uint32_t, ArgumentReadError> read_argument_u32(const nlohmann::json& value);
// Any JSON number.
core::Result<double, ArgumentReadError> read_argument_f64(const nlohmann::json& value);
core::Result<std::string, ArgumentReadError> read_argument_string(const nlohmann::json& value);
core::Result<std::vector<std::string>, ArgumentReadError> read_argument_string_list(const nlohmann::json& value);

// One of `names`, given as a JSON string or as an object whose one key is the name and whose value
// is null; returns the name's index. `type` names the enumeration in messages.
core::Result<std::size_t, ArgumentReadError>
read_argument_enum_index(const nlohmann::json& value, std::string_view type, std::span<const std::string_view> names);

// The member values of a record given either as an object (every member required, other keys
// ignored) or as an array of exactly the members' number of values, in member order.
class ArgumentRecordFields {
public:
    static core::Result<ArgumentRecordFields, ArgumentReadError>
    read(const nlohmann::json& value, std::string_view record, std::initializer_list<std::string_view> members);

    const nlohmann::json& operator[](std::size_t index) const { return *values_[index]; }

private:
    explicit ArgumentRecordFields(std::vector<const nlohmann::json*> values) : values_(std::move(values)) {}

    std::vector<const nlohmann::json*> values_;  // into the value given to read()
};

// The kind of a value for messages, without the value: "null", "integer", "string", "an array", …
std::string describe_argument(const nlohmann::json& value);

}  // namespace talvaro::commands
