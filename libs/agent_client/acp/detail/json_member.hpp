#pragma once

// A member of one of the small objects the protocol is made of, looked up along the members
// with their lengths compared first: for a handful of members that beats the map's tree walk,
// whose every step compares the texts.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace talvaro::agent_client {

// Null when `object` is no object or has no such member (a null member is returned as it is).
inline const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) noexcept
{
    constexpr std::size_t kLinearMembers = 8;
    if (!object.is_object())
        return nullptr;
    const auto& members = object.get_ref<const nlohmann::json::object_t&>();
    if (members.size() > kLinearMembers) {
        auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
    for (const auto& [name, value] : members)
        if (std::string_view(name) == key)
            return &value;
    return nullptr;
}

// The member as text, null when it is absent or no string.
inline const std::string* find_string_member(const nlohmann::json& object, std::string_view key) noexcept
{
    const auto* member = find_member(object, key);
    return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace talvaro::agent_client
