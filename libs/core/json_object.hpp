#pragma once

// A JSON object built member by member in place. An initializer list of pairs builds a JSON
// array for every member first and then takes it apart again, which costs about three times as
// much as this; it is meant for the fields of log lines written for every prompt.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace talvaro::core {

namespace detail {

inline void add_json_members(nlohmann::json::object_t&) {}

template <class Key, class Value, class... Rest>
void add_json_members(nlohmann::json::object_t& object, Key&& key, Value&& value, Rest&&... rest)
{
    // The first of two members of the same name stays, as with an initializer list.
    object.emplace(std::string(std::forward<Key>(key)), nlohmann::json(std::forward<Value>(value)));
    add_json_members(object, std::forward<Rest>(rest)...);
}

}  // namespace detail

// `json_object("sessionId", id, "elapsedMs", 12)`: names and values in turn.
template <class... Members>
nlohmann::json json_object(Members&&... members)
{
    static_assert(sizeof...(Members) % 2 == 0, "json_object takes each member's name, then its value");
    nlohmann::json out = nlohmann::json::object();
    detail::add_json_members(out.get_ref<nlohmann::json::object_t&>(), std::forward<Members>(members)...);
    return out;
}

}  // namespace talvaro::core
