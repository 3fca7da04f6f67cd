#pragma once

// The shared pieces of every product's file-permission decision: whether a path an agent wrote
// lies inside one of its roots, and where a path really leads (core::resolve_destination, the
// one resolver the agent client's own policy check uses too).

#include "core/path.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>

namespace talvaro::agent_runtimes::workspace_permission_handler {

using core::resolve_destination;

// True when `value` is a JSON string holding an absolute path without a ".." component (checked
// on the text as given) whose resolved destination lies inside `root` (already canonical).
// Anything that cannot be read or resolved is false.
bool path_allowed(const nlohmann::json& value, const std::filesystem::path& root);

}  // namespace talvaro::agent_runtimes::workspace_permission_handler
