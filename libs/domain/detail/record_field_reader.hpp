#pragma once

// The domain records' field reader, shared by every record's reader: the wording of read errors,
// enumeration values given as text or as a one-key object, and records given as an object or as
// an array of their fields. Built on the core's general JSON value reader.

#include "core/result.hpp"
#include "domain/read_error.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvaro::domain::detail {

std::string describe_unexpected(const nlohmann::json& value);
ReadError invalid_type(const nlohmann::json& value, std::string_view expected);
ReadError invalid_value(const nlohmann::json& value, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> accepted);

// The index of the matching wire text.
ReadResult<std::size_t> read_field_enum_index(const nlohmann::json& value, std::span<const std::string_view> texts);

template <class E, std::size_t N>
ReadResult<E> read_field_enum(const nlohmann::json& value, const std::array<std::string_view, N>& texts)
{
    auto index = read_field_enum_index(value, texts);
    if (!index)
        return std::unexpected(std::move(index).error());
    return static_cast<E>(*index);
}

// The wire text of an enumeration value, from its table of texts in declaration order.
template <class E, std::size_t N>
std::string_view enum_text(E value, const std::array<std::string_view, N>& texts)
{
    return texts[static_cast<std::size_t>(value)];
}

template <class E, std::size_t N>
std::optional<E> parse_enum(std::string_view text, const std::array<std::string_view, N>& texts)
{
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

ReadResult<std::string> read_field_string(const nlohmann::json& value);
ReadResult<bool> read_field_bool(const nlohmann::json& value);

struct RecordField {
    std::string_view key;
    bool required = true;
};

// One slot per field in declared order: the field's value, or null when it is absent (an
// optional field's JSON null also counts as absent).
using FieldValues = std::vector<const nlohmann::json*>;

// `struct_name` is the record's name in expectation texts ("struct AgentLlm").
ReadResult<FieldValues> record_fields(const nlohmann::json& value, std::string_view struct_name,
                                      std::span<const RecordField> fields);

// Like record_fields, for records read only as objects.
ReadResult<FieldValues> object_fields(const nlohmann::json& value, std::string_view struct_name,
                                      std::span<const RecordField> fields);

// Reads an optional field: nothing when absent, otherwise the reader's value.
template <class T, class Reader>
ReadResult<std::optional<T>> read_optional(const nlohmann::json* value, Reader&& reader)
{
    if (value == nullptr)
        return std::optional<T>{};
    auto result = reader(*value);
    if (!result)
        return std::unexpected(std::move(result).error());
    return std::optional<T>{std::move(*result)};
}

// Parses raw JSON text and runs `read` on it; within `read`, a wire key that the text repeats
// in the object being read is refused as a duplicate field.
ReadResult<std::monostate>
with_text_duplicates(std::string_view text,
                     const std::function<ReadResult<std::monostate>(const nlohmann::json&)>& read);

template <class T, class Reader>
ReadResult<T> read_text(std::string_view text, Reader&& reader)
{
    std::optional<T> out;
    auto done = with_text_duplicates(text, [&](const nlohmann::json& value) -> ReadResult<std::monostate> {
        auto result = reader(value);
        if (!result)
            return std::unexpected(std::move(result).error());
        out = std::move(*result);
        return std::monostate{};
    });
    if (!done)
        return std::unexpected(std::move(done).error());
    return std::move(*out);
}

}  // namespace talvaro::domain::detail
