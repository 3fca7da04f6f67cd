#pragma once

// Pieces of the scenario files that script the fake ACP agent.

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::test_support::fake_agent {

// Answers every request for `method` with `result`.
inline nlohmann::json rule(std::string method, nlohmann::json result)
{
    return {{"method", std::move(method)}, {"result", std::move(result)}};
}

// An agent that initialises, opens session "s1", and takes mode and configuration changes with
// `mode` as its current mode.
inline nlohmann::json session_rules(const std::string& mode)
{
    return nlohmann::json::array({
        rule("initialize", {{"protocolVersion", 1}}),
        rule("session/new", {{"sessionId", "s1"}}),
        rule("session/set_mode", nlohmann::json::object()),
        rule("session/set_config_option",
             {{"configOptions", nlohmann::json::array({{{"id", "mode"}, {"currentValue", mode}}})}}),
    });
}

}  // namespace talvaro::test_support::fake_agent
