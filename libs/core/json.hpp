#pragma once

#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace talvaro::core {

// Plain `nlohmann::json` keeps object members in ascending byte order of their names (for JSON
// the client assembles); `nlohmann::ordered_json` keeps declared order (for records).

struct JsonError {
    enum class Kind {
        Syntax,  // not JSON text
        DuplicateKey,  // an object names the same member twice (only where refused)
    };
    Kind kind = Kind::Syntax;
    std::string message;
    std::size_t byte_offset = 0;  // where the parser stopped (0 when unknown)

    std::string display() const;
};

// Compact text (no spaces). Invalid UTF-8 inside strings becomes U+FFFD instead of throwing.
std::string dump_compact(const nlohmann::json& value);
std::string dump_compact(const nlohmann::ordered_json& value);

// Parse JSON text. Duplicate member names are accepted (the last one wins).
Result<nlohmann::json, JsonError> parse_json(std::string_view text);
Result<nlohmann::ordered_json, JsonError> parse_ordered_json(std::string_view text);

// Parse JSON text, refusing any object (at any depth) that names a member twice.
Result<nlohmann::json, JsonError> parse_json_refusing_duplicates(std::string_view text);
Result<nlohmann::ordered_json, JsonError> parse_ordered_json_refusing_duplicates(std::string_view text);

// One step on the way from the root to a value: a member name, or an index into an array.
using JsonPathStep = std::variant<std::string, std::size_t>;
// Told of each member name an object repeats, with the steps leading to that object; answers
// whether to read on (the last of the repeated members is kept) or to stop with a DuplicateKey
// error.
using JsonRepeatedMember = std::function<bool(std::span<const JsonPathStep> object_path, std::string_view name)>;

// Parse JSON text, telling `on_repeat` of every repeated member name. The time grows with the
// length of the text (times the logarithm of an object's member count), whatever it holds.
Result<nlohmann::json, JsonError> parse_json_noting_repeats(std::string_view text, const JsonRepeatedMember& on_repeat);
Result<nlohmann::ordered_json, JsonError> parse_ordered_json_noting_repeats(std::string_view text,
                                                                            const JsonRepeatedMember& on_repeat);

// Converts between the two key orders (recursively).
nlohmann::json to_sorted(const nlohmann::ordered_json& value);
nlohmann::ordered_json to_ordered(const nlohmann::json& value);

// Optional member look-ups: nullopt/nullptr when `object` is not an object, has no such member, or
// the member has another type. Views and pointers refer into `object`.
std::optional<std::string_view> get_string(const nlohmann::json& object, std::string_view key);
std::optional<bool> get_bool(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> get_int64(const nlohmann::json& object, std::string_view key);  // integers only
std::optional<std::uint64_t> get_uint64(const nlohmann::json& object,
                                        std::string_view key);  // non-negative integers only
const nlohmann::json* get_object(const nlohmann::json& object, std::string_view key);
const nlohmann::json* get_array(const nlohmann::json& object, std::string_view key);
const nlohmann::json* get_member(const nlohmann::json& object, std::string_view key);  // any type

std::optional<std::string_view> get_string(const nlohmann::ordered_json& object, std::string_view key);
std::optional<bool> get_bool(const nlohmann::ordered_json& object, std::string_view key);
std::optional<std::int64_t> get_int64(const nlohmann::ordered_json& object, std::string_view key);
std::optional<std::uint64_t> get_uint64(const nlohmann::ordered_json& object, std::string_view key);
const nlohmann::ordered_json* get_object(const nlohmann::ordered_json& object, std::string_view key);
const nlohmann::ordered_json* get_array(const nlohmann::ordered_json& object, std::string_view key);
const nlohmann::ordered_json* get_member(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace talvaro::core
