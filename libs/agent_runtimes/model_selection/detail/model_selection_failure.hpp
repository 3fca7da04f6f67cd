#pragma once

// Why the agent did not take or did not confirm a model selection: a message and the details the
// agent reported, which the failure log carries as its confirmation.

#include <nlohmann/json.hpp>

#include <string>

namespace talvaro::agent_runtimes::model_selection {

struct ModelSelectionFailure {
    std::string message;
    // An object of reported details, or null when there are none.
    nlohmann::json fields = nullptr;

    bool operator==(const ModelSelectionFailure&) const = default;
};

}  // namespace talvaro::agent_runtimes::model_selection
