#pragma once

// The params of one "session/update" notification with the members that every consumer of it
// asks for, looked up once by the router instead of once per consumer.

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::agent_client {

struct SessionUpdate {
    // Refers into `params`, which must outlive it.
    static SessionUpdate read(const nlohmann::json& params);

    const nlohmann::json& params;
    const std::string* session_id = nullptr;  // params."sessionId" when it is a string
    const nlohmann::json& update;  // params."update", or null when params has none
    const std::string* kind = nullptr;  // update."sessionUpdate" when it is a string

    bool is(std::string_view wanted) const noexcept { return kind && *kind == wanted; }
};

}  // namespace talvaro::agent_client
