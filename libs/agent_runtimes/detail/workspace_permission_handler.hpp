#pragma once

// The shared pieces of every product's file-permission decision: whether a path an agent wrote
// lies inside one of its roots, where a path really leads (core::resolve_destination, the one
// resolver the agent client's own policy check uses too), and a ready handler that screens each
// request with the product's check, offers the Host only one-time answers and checks an approval
// again before it reaches the agent. Every failure falls to the safe side: false, or cancel.

#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "core/path.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvaro::agent_runtimes::workspace_permission_handler {

using core::resolve_destination;

// True when `value` is a JSON string holding an absolute path without a ".." component (checked
// on the text as given) whose resolved destination lies inside `root` (already canonical).
// Anything that cannot be read or resolved is false.
bool path_allowed(const nlohmann::json& value, const std::filesystem::path& root);

// The product's answer to "does every path this request touches lie inside these canonical
// roots?". Called from any thread, possibly concurrently.
using WorkspaceCheck =
    std::function<bool(const agent_client::AgentPermissionRequest&, const std::vector<std::filesystem::path>&)>;

// A handler for one agent client. The roots must already be canonical: when one is not (or
// cannot be canonicalised), or no broker is given, every request is cancelled. Otherwise each
// request keeps only its "allow_once" and "reject_once" options; one without an "allow_once"
// option, or failing the check, is cancelled; the rest goes to the broker's workspace screen
// with a checked responder.
std::shared_ptr<const agent_client::PermissionHandler>
workspace_permission_handler(const std::vector<std::filesystem::path>& roots,
                             std::optional<agent_client::AgentInteractionBroker> broker, WorkspaceCheck check);

// Passes the Host's answer on to `inner`: a "reject_once" option of the narrowed request as it
// is, an "allow_once" one only when the check still holds (a link swapped in since the request
// arrived cannot widen what was approved), anything else as a cancel. Its cancel cancels `inner`.
agent_client::PermissionResponder checked_responder(agent_client::AgentPermissionRequest narrowed,
                                                    std::vector<std::filesystem::path> roots, WorkspaceCheck check,
                                                    agent_client::PermissionResponder inner);

}  // namespace talvaro::agent_runtimes::workspace_permission_handler
