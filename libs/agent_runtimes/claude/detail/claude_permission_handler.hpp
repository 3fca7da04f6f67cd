#pragma once

// Which Claude Code tool requests lie inside the agent's workspace policy: file tools only on
// files inside a permitted root, never on Claude's own configuration names, and changes never in
// git metadata or read-only paths; web fetches only over HTTP(S); commands only inside Claude's
// sandbox, in the workspace. What passes is still brought to the Host (with one-time choices)
// and checked again on approval by the workspace permission handler.

#include "agent_client/acp/acp_permission_requests.hpp"
#include "agent_client/permissions/agent_interaction_broker.hpp"
#include "agent_client/permissions/permission_types.hpp"
#include "agent_runtimes/detail/workspace_permission_handler.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvaro::agent_runtimes::claude {

// Whether the file the tool input names ("file_path", else "notebook_path") may be read
// (`write` false) or changed (`write` true) inside `root` (canonical): an absolute path without
// "..", resolving inside the root, with no ".claude" or ".mcp.json" component below the root, and
// for a change not inside any of `protected_git_paths`.
bool file_allowed(const nlohmann::json& tool_input, const std::filesystem::path& root,
                  const std::vector<std::filesystem::path>& protected_git_paths, bool write);

// The Claude predicate over a request and the handler's canonical roots: "edit" and "read" by
// file_allowed for at least one root, "fetch" of a search query or an http(s) address, "execute"
// of a command that does not disable the sandbox; every other kind (or a kind that is not a
// string) is outside.
bool claude_request_allowed(const agent_client::AgentPermissionRequest& request,
                            const std::vector<std::filesystem::path>& roots,
                            const std::vector<std::filesystem::path>& protected_git_paths);

// claude_request_allowed with these protected paths, as the workspace handler's check.
workspace_permission_handler::WorkspaceCheck
claude_workspace_check(std::vector<std::filesystem::path> protected_git_paths);

// An "execute" request whose raw input is an object gets "cwd" set to the working directory,
// replacing what the agent sent; every other request is left as it is.
void execute_in_working_directory(agent_client::AgentPermissionRequest& request,
                                  const std::optional<std::string>& working_directory);

// The Claude permission handler. `roots`: the workspace first, then the shared directories; the
// protected paths are the git metadata paths followed by the read-only paths. An "execute"
// request whose raw input is an object runs in the canonical workspace: its "cwd" is replaced by
// it (when the workspace can be canonicalised), whatever the agent sent.
std::shared_ptr<const agent_client::PermissionHandler>
claude_permission_handler_with_git(const std::vector<std::filesystem::path>& roots,
                                   const std::vector<std::filesystem::path>& git_metadata_paths,
                                   const std::vector<std::filesystem::path>& read_only_paths,
                                   std::optional<agent_client::AgentInteractionBroker> broker);

}  // namespace talvaro::agent_runtimes::claude
