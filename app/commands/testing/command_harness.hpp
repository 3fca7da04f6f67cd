#pragma once

// Drives the command layer as the interface would: a command name and a JSON argument object
// in, the JSON reply or rejection out.

#include "commands/ipc_builder.hpp"
#include "support/must_happen.hpp"

#include <chrono>
#include <optional>

namespace talvaro::commands::testing {

struct HarnessAnswer {
    bool handled = false;  // false: the name is not a command
    bool resolved = false;  // reply (true) or rejection (false)
    nlohmann::ordered_json value;
};

// Dispatches and waits for the resolver (a task command answers from its task). Fails the
// calling test's expectations by returning handled with a "timed out" rejection after `timeout`.
HarnessAnswer invoke(const CommandDispatcher& dispatcher, std::string_view name, nlohmann::json arguments,
                     std::chrono::milliseconds timeout = test_support::kMustHappen);

}  // namespace talvaro::commands::testing
