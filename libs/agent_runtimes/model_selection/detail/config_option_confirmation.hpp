#pragma once

// Whether an agent's answer to "session/set_config_option" reports the options we set: each
// expected option must be listed in its "configOptions" with the value we sent (and, where asked,
// a description that is not blank, the agent's sign that it knows the value).

#include "agent_runtimes/model_selection/detail/model_selection_failure.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace talvaro::agent_runtimes::model_selection {

struct ExpectedOption {
    std::string id;
    std::variant<std::string, bool> value;
    bool description_required = false;

    // The expected value as the agent would report it.
    nlohmann::json value_json() const;
};

// The option with a text value and no description required.
ExpectedOption expected_string(std::string id, std::string value);

// The JSON type name of a value as failures report it: "null", "boolean", "number", "string" or
// "object" (an array is reported as "object").
std::string_view response_type(const nlohmann::json& value);

// Checks one expected option against the answer's "configOptions" array, by the first element
// whose "id" is the option's id: the pair (id, reported current value), or "Missing <id>
// confirmation", "Mismatched <id> confirmation" or "Unresolved <id> confirmation" with the fields
// {"configId", "currentValue"}.
core::Result<std::pair<std::string, nlohmann::json>, ModelSelectionFailure>
confirmation(const nlohmann::json& config_options, const ExpectedOption& expected);

// Every expected option in order, the first failure ending the check: an object mapping each id to
// its reported value. An answer that is not an object with a "configOptions" array fails with
// "Missing configOptions confirmation" and {"responseType": ...}.
core::Result<nlohmann::json, ModelSelectionFailure> confirm_config_options(const nlohmann::json& answer,
                                                                           const std::vector<ExpectedOption>& expected);

}  // namespace talvaro::agent_runtimes::model_selection
