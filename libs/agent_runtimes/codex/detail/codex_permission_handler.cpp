/*
 * Decides whether a Codex tool request stays inside the workspace and wraps the shared workspace
 * handler with that decision. The outer handler first rewrites the title, then passes the request
 * to the inner one, which calls permitted_roots with the canonical roots both before the request
 * is offered and when a one-time approval comes back. Raw input is read through member, so a
 * missing field reads as null instead of throwing, and the type checks that follow decide what
 * null means.
 */
#include "agent_runtimes/codex/detail/codex_permission_handler.hpp"

#include "agent_runtimes/detail/workspace_permission_handler.hpp"
#include "agent_runtimes/git/detail/git_mutation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace talvaro::agent_runtimes::codex {
namespace {

namespace fs = std::filesystem;
using agent_client::AgentPermissionRequest;
using workspace_permission_handler::path_allowed;

// member returns references, so the null it falls back on must outlive the call; a local would
// dangle.
const nlohmann::json kNull;

// The member, or null when `value` is no object or has no such key.
const nlohmann::json& member(const nlohmann::json& value, const char* key)
{
    if (!value.is_object())
        return kNull;
    const auto found = value.find(key);
    return found == value.end() ? kNull : *found;
}

bool inside_some_root(const nlohmann::json& path, const std::vector<fs::path>& roots)
{
    return std::ranges::any_of(roots, [&](const fs::path& root) { return path_allowed(path, root); });
}

bool change_inside(const nlohmann::json& change, const std::vector<fs::path>& roots)
{
    if (!inside_some_root(member(change, "path"), roots))
        return false;
    const auto& kind = member(change, "kind");
    const auto& type = member(kind, "type");
    if (!type.is_string())
        return false;
    const auto& name = type.get_ref<const std::string&>();
    if (name == "add" || name == "delete")
        return true;
    if (name == "update") {
        const auto& move_path = member(kind, "move_path");
        // Without a move_path the file is edited in place and the path check above is enough.
        // Otherwise the destination needs a root too, not necessarily the same one: with the root
        // /w, an update of /w/a moved to /x/a is refused when /x/a resolves to itself.
        return move_path.is_null() || inside_some_root(move_path, roots);
    }
    return false;
}

}  // namespace

bool permitted_roots(const AgentPermissionRequest& request, const std::vector<fs::path>& roots,
                     const std::vector<fs::path>& git_metadata_paths)
{
    const auto& kind = request.tool_call.kind;
    if (!kind || !kind->is_string())
        return false;
    const auto& raw_input = request.tool_call.raw_input ? *request.tool_call.raw_input : kNull;
    const bool command_inside =
        member(raw_input, "command").is_string() && inside_some_root(member(raw_input, "cwd"), roots);

    const auto& name = kind->get_ref<const std::string&>();
    if (name == "edit") {
        const auto& changes = member(raw_input, "talvaroFileChanges");
        // all_of is true for an empty array, so without this test an edit that lists no changes
        // would be permitted.
        if (!changes.is_array() || changes.empty())
            return false;
        return std::ranges::all_of(changes, [&](const nlohmann::json& change) { return change_inside(change, roots); });
    }
    if (name == "execute") {
        const auto& network = member(raw_input, "talvaroNetworkApproval");
        // The boolean test must come before get, which throws on another type. A missing approval
        // field reads as null and so refuses the command.
        return command_inside && network.is_boolean() && !network.get<bool>() &&
            git_mutation::grants_git_metadata(raw_input, git_metadata_paths);
    }
    return false;
}

std::shared_ptr<const agent_client::PermissionHandler>
codex_permission_handler_with_git(const std::vector<fs::path>& roots, std::vector<fs::path> git_metadata_paths,
                                  std::optional<agent_client::AgentInteractionBroker> broker)
{
    // The check owns the git paths but takes the roots as an argument, so it compares against the
    // list the inner handler has verified.
    auto inner = workspace_permission_handler::workspace_permission_handler(
        roots, std::move(broker),
        [git_metadata_paths = std::move(git_metadata_paths)](const AgentPermissionRequest& request,
                                                             const std::vector<fs::path>& canonical_roots) {
            return permitted_roots(request, canonical_roots, git_metadata_paths);
        });
    return std::make_shared<const agent_client::PermissionHandler>(
        [inner = std::move(inner)](AgentPermissionRequest request, agent_client::PermissionResponder responder) {
            const auto& kind = request.tool_call.kind;
            // This refers into the request, so the title has to be built before the request is
            // moved to the inner handler.
            const auto& command = member(request.tool_call.raw_input ? *request.tool_call.raw_input : kNull, "command");
            if (kind && kind->is_string() && kind->get_ref<const std::string&>() == "execute" &&
                request.tool_call.raw_input && command.is_string())
                request.tool_call.title = "Execute `" + command.get<std::string>() + "`";
            (*inner)(std::move(request), std::move(responder));
        });
}

}  // namespace talvaro::agent_runtimes::codex
