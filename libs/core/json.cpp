#include "core/json.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <vector>

namespace talvaro::core {

namespace {

template <class Json>
std::string dump_compact_impl(const Json& value)
{
    try {
        return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only strict UTF-8 handling throws from dump; with replacement this is unreachable.
        return "null";
    }
}

JsonError json_syntax_error(const nlohmann::json::exception& error)
{
    JsonError result{JsonError::Kind::Syntax, error.what(), 0};
    if (const auto* parse_error = dynamic_cast<const nlohmann::json::parse_error*>(&error))
        result.byte_offset = parse_error->byte;
    return result;
}

template <class Json>
Result<Json, JsonError> parse_impl(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(json_syntax_error(error));
    }
}

struct DuplicateKeyFound {
    std::string key;
};

template <class Json>
Result<Json, JsonError> parse_refusing_duplicates_impl(std::string_view text)
{
    // One set of member names per object being read, innermost last.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    auto check = [&open_objects](int, nlohmann::json::parse_event_t event, Json& parsed) {
        switch (event) {
        case nlohmann::json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case nlohmann::json::parse_event_t::object_end: open_objects.pop_back(); break;
        case nlohmann::json::parse_event_t::key: {
            const auto& key = parsed.template get_ref<const std::string&>();
            if (!open_objects.back().insert(key).second)
                throw DuplicateKeyFound{key};
            break;
        }
        default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), check);
    } catch (const DuplicateKeyFound& duplicate) {
        return std::unexpected(JsonError{JsonError::Kind::DuplicateKey, "duplicate key \"" + duplicate.key + "\"", 0});
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(json_syntax_error(error));
    }
}

template <class To, class From>
To convert_key_order(const From& value)
{
    if (value.is_object()) {
        To result = To::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            result[it.key()] = convert_key_order<To>(it.value());
        return result;
    }
    if (value.is_array()) {
        To result = To::array();
        for (const auto& element : value)
            result.push_back(convert_key_order<To>(element));
        return result;
    }
    // Scalars carry no key order; the binary form keeps the exact number type.
    switch (value.type()) {
    case nlohmann::json::value_t::null: return To(nullptr);
    case nlohmann::json::value_t::boolean: return To(value.template get<bool>());
    case nlohmann::json::value_t::string: return To(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer: return To(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return To(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return To(value.template get<double>());
    case nlohmann::json::value_t::binary: return To::binary(value.get_binary());
    default: return To();
    }
}

template <class Json>
const Json* find_member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <class Json>
std::optional<std::string_view> get_string_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr || !member->is_string())
        return std::nullopt;
    return std::string_view(member->template get_ref<const std::string&>());
}

template <class Json>
std::optional<bool> get_bool_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr || !member->is_boolean())
        return std::nullopt;
    return member->template get<bool>();
}

template <class Json>
std::optional<std::int64_t> get_int64_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr)
        return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->template get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer())
        return member->template get<std::int64_t>();
    return std::nullopt;
}

template <class Json>
std::optional<std::uint64_t> get_uint64_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    if (member == nullptr)
        return std::nullopt;
    if (member->is_number_unsigned())
        return member->template get<std::uint64_t>();
    if (member->is_number_integer()) {
        const auto value = member->template get<std::int64_t>();
        if (value < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(value);
    }
    return std::nullopt;
}

template <class Json>
const Json* get_object_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    return member != nullptr && member->is_object() ? member : nullptr;
}

template <class Json>
const Json* get_array_impl(const Json& object, std::string_view key)
{
    const auto* member = find_member(object, key);
    return member != nullptr && member->is_array() ? member : nullptr;
}

}  // namespace

std::string JsonError::display() const
{
    return message;
}

std::string dump_compact(const nlohmann::json& value)
{
    return dump_compact_impl(value);
}

std::string dump_compact(const nlohmann::ordered_json& value)
{
    return dump_compact_impl(value);
}

Result<nlohmann::json, JsonError> parse_json(std::string_view text)
{
    return parse_impl<nlohmann::json>(text);
}

Result<nlohmann::ordered_json, JsonError> parse_ordered_json(std::string_view text)
{
    return parse_impl<nlohmann::ordered_json>(text);
}

Result<nlohmann::json, JsonError> parse_json_refusing_duplicates(std::string_view text)
{
    return parse_refusing_duplicates_impl<nlohmann::json>(text);
}

Result<nlohmann::ordered_json, JsonError> parse_ordered_json_refusing_duplicates(std::string_view text)
{
    return parse_refusing_duplicates_impl<nlohmann::ordered_json>(text);
}

nlohmann::json to_sorted(const nlohmann::ordered_json& value)
{
    return convert_key_order<nlohmann::json>(value);
}

nlohmann::ordered_json to_ordered(const nlohmann::json& value)
{
    return convert_key_order<nlohmann::ordered_json>(value);
}

std::optional<std::string_view> get_string(const nlohmann::json& object, std::string_view key)
{
    return get_string_impl(object, key);
}
std::optional<bool> get_bool(const nlohmann::json& object, std::string_view key)
{
    return get_bool_impl(object, key);
}
std::optional<std::int64_t> get_int64(const nlohmann::json& object, std::string_view key)
{
    return get_int64_impl(object, key);
}
std::optional<std::uint64_t> get_uint64(const nlohmann::json& object, std::string_view key)
{
    return get_uint64_impl(object, key);
}
const nlohmann::json* get_object(const nlohmann::json& object, std::string_view key)
{
    return get_object_impl(object, key);
}
const nlohmann::json* get_array(const nlohmann::json& object, std::string_view key)
{
    return get_array_impl(object, key);
}
const nlohmann::json* get_member(const nlohmann::json& object, std::string_view key)
{
    return find_member(object, key);
}

std::optional<std::string_view> get_string(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_string_impl(object, key);
}
std::optional<bool> get_bool(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_bool_impl(object, key);
}
std::optional<std::int64_t> get_int64(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_int64_impl(object, key);
}
std::optional<std::uint64_t> get_uint64(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_uint64_impl(object, key);
}
const nlohmann::ordered_json* get_object(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_object_impl(object, key);
}
const nlohmann::ordered_json* get_array(const nlohmann::ordered_json& object, std::string_view key)
{
    return get_array_impl(object, key);
}
const nlohmann::ordered_json* get_member(const nlohmann::ordered_json& object, std::string_view key)
{
    return find_member(object, key);
}

}  // namespace talvaro::core
