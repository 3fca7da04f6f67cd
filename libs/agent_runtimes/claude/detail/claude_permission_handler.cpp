/*
 * Decides which tool requests may go further and fixes where commands run. The handler built at
 * the end first rewrites the request's working directory, then passes it to the workspace handler,
 * which uses the predicate from claude_workspace_check. That predicate picks a check by the
 * request's kind and refuses whatever it does not recognise, missing or badly typed input
 * included. The protected paths and the working directory are settled when the handler is built
 * and do not change afterwards.
 */
#include "agent_runtimes/claude/detail/claude_permission_handler.hpp"

#include "agent_runtimes/git/detail/git_mutation.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>

namespace talvaro::agent_runtimes::claude {

namespace fs = std::filesystem;
using agent_client::AgentPermissionRequest;
using agent_client::PermissionHandler;
using agent_client::PermissionResponder;

namespace {

// Has static lifetime, so the lookups below can return a reference to it when there is no value.
const nlohmann::json kNull = nullptr;

// The value under `key` of an object; null for a missing key or a value that is no object.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key)
{
    if (!value.is_object())
        return kNull;
    const auto found = value.find(key);
    return found == value.end() ? kNull : *found;
}

// "file_path" wins whenever the key is present, even with an unusable value: {"file_path": null,
// "notebook_path": "/w/a.ipynb"} yields null, which is then refused. The key is tested first
// because indexing a const object by a missing key is undefined.
const nlohmann::json& file_candidate(const nlohmann::json& tool_input)
{
    if (tool_input.is_object() && tool_input.contains("file_path"))
        return tool_input["file_path"];
    return member(tool_input, "notebook_path");
}

// Names through which Claude Code would read configuration of its own.
bool names_claude_configuration(const fs::path& relative)
{
    // Compares whole components at any depth: "sub/.claude/x" matches, ".claude-old/x" does not.
    return std::ranges::any_of(core::path_components(relative), [](const fs::path& component) {
        return component == ".claude" || component == ".mcp.json";
    });
}

bool fetch_allowed(const nlohmann::json& raw_input)
{
    // A search carries a query and needs no address, so the URL is not looked at in that case.
    if (member(raw_input, "query").is_string())
        return true;
    const auto& url = member(raw_input, "url");
    if (!url.is_string())
        return false;
    const auto& text = url.get_ref<const std::string&>();
    return text.starts_with("https://") || text.starts_with("http://");
}

bool execute_allowed(const nlohmann::json& raw_input)
{
    const auto& disable = member(raw_input, "dangerouslyDisableSandbox");
    // A missing flag reads as null and leaves the command allowed; a boolean true refuses it.
    return member(raw_input, "command").is_string() && !(disable.is_boolean() && disable.get<bool>());
}

}  // namespace

bool file_allowed(const nlohmann::json& tool_input, const fs::path& root,
                  const std::vector<fs::path>& protected_git_paths, bool write)
{
    const auto& candidate = file_candidate(tool_input);
    if (!workspace_permission_handler::path_allowed(candidate, root) || !candidate.is_string())
        return false;
    // From here on the checks use the resolved destination and not the text the agent sent, so a
    // link is judged by where it leads.
    const auto destination = core::resolve_destination(fs::path(candidate.get_ref<const std::string&>()));
    if (!destination)
        return false;
    // Names are looked for only below the root. With root "/w", "/w/.claude/a" leaves ".claude/a"
    // and is refused, while a root that itself lies under a ".claude" folder stays usable.
    const auto relative = core::strip_path_prefix(*destination, root);
    if (!relative || names_claude_configuration(*relative))
        return false;
    // Protected paths matter for changes alone; a read inside them passes.
    return !write || !git_mutation::path_is_git_metadata(*destination, protected_git_paths);
}

bool claude_request_allowed(const AgentPermissionRequest& request, const std::vector<fs::path>& roots,
                            const std::vector<fs::path>& protected_git_paths)
{
    const auto& kind = request.tool_call.kind;
    if (!kind || !kind->is_string())
        return false;
    // Absent input is treated as null, which every check below refuses, since none finds the
    // string it needs.
    const auto& raw_input = request.tool_call.raw_input ? *request.tool_call.raw_input : kNull;
    const auto& word = kind->get_ref<const std::string&>();
    if (word == "edit" || word == "read") {
        const bool write = word == "edit";
        // One root that passes every check is enough; results from different roots are never
        // combined.
        return std::ranges::any_of(
            roots, [&](const fs::path& root) { return file_allowed(raw_input, root, protected_git_paths, write); });
    }
    if (word == "fetch")
        return fetch_allowed(raw_input);
    if (word == "execute")
        return execute_allowed(raw_input);
    return false;
}

workspace_permission_handler::WorkspaceCheck claude_workspace_check(std::vector<fs::path> protected_git_paths)
{
    // The closure owns its list, because it is kept by the handler and outlives this call.
    return [protected_paths = std::move(protected_git_paths)](const AgentPermissionRequest& request,
                                                              const std::vector<fs::path>& roots) {
        return claude_request_allowed(request, roots, protected_paths);
    };
}

void execute_in_working_directory(AgentPermissionRequest& request, const std::optional<std::string>& working_directory)
{
    auto& tool_call = request.tool_call;
    // Commands run in the workspace, wherever the agent asked to run them.
    if (working_directory && tool_call.kind == nlohmann::json("execute") && tool_call.raw_input &&
        tool_call.raw_input->is_object())
        (*tool_call.raw_input)["cwd"] = *working_directory;
}

std::shared_ptr<const PermissionHandler>
claude_permission_handler_with_git(const std::vector<fs::path>& roots, const std::vector<fs::path>& git_metadata_paths,
                                   const std::vector<fs::path>& read_only_paths,
                                   std::optional<agent_client::AgentInteractionBroker> broker)
{
    // Taken from the first root alone, so the workspace must come first. With no roots, or when
    // canonicalising fails, this stays empty and the agent's own "cwd" is left in place.
    std::optional<std::string> working_directory;
    if (!roots.empty()) {
        std::error_code error;
        const auto canonical = fs::canonical(roots.front(), error);
        if (!error)
            working_directory = core::decode_lossy(canonical.string());
    }
    // Read-only paths join the git metadata in one list, so the same test refuses edits in both
    // and still lets them be read.
    std::vector<fs::path> protected_paths = git_metadata_paths;
    protected_paths.insert(protected_paths.end(), read_only_paths.begin(), read_only_paths.end());
    auto inner = workspace_permission_handler::workspace_permission_handler(
        roots, std::move(broker), claude_workspace_check(std::move(protected_paths)));

    return std::make_shared<const PermissionHandler>(
        [inner, working_directory](AgentPermissionRequest request, PermissionResponder responder) {
            // Has to run before the request is handed on, so that the inner handler works with the
            // replaced directory and not the one the agent sent.
            execute_in_working_directory(request, working_directory);
            (*inner)(std::move(request), std::move(responder));
        });
}

}  // namespace talvaro::agent_runtimes::claude
