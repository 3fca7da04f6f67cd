#pragma once

// Which Codex tool requests lie inside the agent's workspace policy, and the Codex permission
// handler built on the shared workspace handler: it cancels what lies outside, brings the rest to
// the Host with one-time choices only, and checks an approval again before it reaches Codex.

#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_client/permissions/permission_types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace talvaro::agent_runtimes::codex {

// Whether the request lies inside the Codex workspace policy, read from its kind and the fields
// the adjusted adapter adds to its raw input:
// - "edit": a non-empty "talvaroFileChanges" whose every path (and every "update" entry's
//   "move_path", when given) lies inside a root, and whose change types are "add", "delete" or
//   "update";
// - "execute": a string "command" whose "cwd" lies inside a root, "talvaroNetworkApproval" false,
//   and additional permissions that grants_git_metadata accepts;
// - anything else, and anything unreadable: false.
bool permitted_roots(const agent_client::AgentPermissionRequest& request,
                     const std::vector<std::filesystem::path>& roots,
                     const std::vector<std::filesystem::path>& git_metadata_paths);

// The Codex handler: titles an "execute" request with a string command "Execute `<command>`", then
// hands it to the workspace permission handler of `roots` (the workspace first, then the shared
// directories; they must be canonical), the broker and permitted_roots.
std::shared_ptr<const agent_client::PermissionHandler>
codex_permission_handler_with_git(const std::vector<std::filesystem::path>& roots,
                                  std::vector<std::filesystem::path> git_metadata_paths,
                                  std::optional<agent_client::AgentInteractionBroker> broker);

}  // namespace talvaro::agent_runtimes::codex
