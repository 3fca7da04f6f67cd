#include "agent_client/acp/detail/session_update.hpp"

namespace talvaro::agent_client {

namespace {

using namespace std::string_view_literals;

const std::string* string_member(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const nlohmann::json& update_member(const nlohmann::json& params)
{
    static const nlohmann::json kNull;
    if (!params.is_object())
        return kNull;
    auto it = params.find("update"sv);
    return it == params.end() ? kNull : *it;
}

}  // namespace

SessionUpdate SessionUpdate::read(const nlohmann::json& params)
{
    const auto& update = update_member(params);
    return SessionUpdate{params, string_member(params, "sessionId"sv), update,
                         string_member(update, "sessionUpdate"sv)};
}

}  // namespace talvaro::agent_client
