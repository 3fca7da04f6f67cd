/*
 * Narrows an agent's permission requests to one-time choices inside the workspace and passes the
 * rest of the decision to the broker. workspace_permission_handler verifies the roots once and
 * returns a handler that filters the options, runs the check and gives the broker a responder made
 * by checked_responder. That responder runs the same check again when an approval is chosen,
 * because the answer may have changed while the request waited. Refusals on this way are cancels,
 * not errors.
 */
#include "agent_runtimes/detail/workspace_permission_handler.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvaro::agent_runtimes::workspace_permission_handler {

namespace fs = std::filesystem;
using agent_client::AgentInteractionBroker;
using agent_client::AgentPermissionRequest;
using agent_client::PermissionHandler;
using agent_client::PermissionOption;
using agent_client::PermissionResponder;

namespace {

// Every root exactly in its canonical form, or nothing.
std::optional<std::vector<fs::path>> canonical_roots(const std::vector<fs::path>& roots)
{
    std::vector<fs::path> canonical;
    for (const auto& root : roots) {
        std::error_code error;
        fs::path resolved = fs::canonical(root, error);
        // One root that cannot be resolved, or that is written through a link, voids the whole
        // list. path_allowed compares resolved paths with the root as given, so such a root would
        // not match its own files.
        if (error || !core::same_path(resolved, root))
            return std::nullopt;
        canonical.push_back(std::move(resolved));
    }
    return canonical;
}

// Filled once and then shared as const by the handler's calls. Roots and broker are set together
// or not at all, so an empty pair means that every request is cancelled.
struct HandlerState {
    std::optional<std::pair<std::vector<fs::path>, AgentInteractionBroker>> roots_and_broker;
    std::shared_ptr<const WorkspaceCheck> check;
};

// An empty check function counts as a refusal; calling it would throw.
bool passes(const std::shared_ptr<const WorkspaceCheck>& check, const AgentPermissionRequest& request,
            const std::vector<fs::path>& roots)
{
    return *check && (*check)(request, roots);
}

}  // namespace

bool path_allowed(const nlohmann::json& value, const fs::path& root)
{
    if (!value.is_string())
        return false;
    const fs::path path(value.get_ref<const std::string&>());
    // A relative path is refused because its meaning would depend on a working directory the
    // request's value does not carry.
    if (!path.is_absolute())
        return false;
    const auto components = core::path_components(path);
    // Refused even where the result would stay inside: with the root /w, /w/a/../b fails. If a is
    // a link, the parent step leads somewhere other than the text suggests.
    if (std::ranges::find(components, fs::path("..")) != components.end())
        return false;
    auto resolved = resolve_destination(path);
    return resolved && core::path_starts_with(*resolved, root);
}

PermissionResponder checked_responder(AgentPermissionRequest narrowed, std::vector<fs::path> roots,
                                      WorkspaceCheck check, PermissionResponder inner)
{
    // Request, roots and check are held through shared pointers, so copies of the callback refer
    // to the same values instead of duplicating them.
    auto request = std::make_shared<const AgentPermissionRequest>(std::move(narrowed));
    auto checked_roots = std::make_shared<const std::vector<fs::path>>(std::move(roots));
    auto workspace_check = std::make_shared<const WorkspaceCheck>(std::move(check));
    return PermissionResponder(
        [request, checked_roots, workspace_check, inner](std::string option_id) {
            const auto option = std::ranges::find(request->options, option_id, &PermissionOption::option_id);
            // The lookup uses the narrowed options, so the id of a choice removed by the handler,
            // such as a lasting approval, ends here as a cancel although the agent had offered it.
            if (option == request->options.end()) {
                inner.cancel();
            } else if (option->kind == "allow_once") {
                if (passes(workspace_check, *request, *checked_roots))
                    inner.select(std::move(option_id));
                else
                    inner.cancel();
            } else if (option->kind == "reject_once") {
                inner.select(std::move(option_id));
            } else {
                // The handler below filters out other kinds beforehand; this branch covers a
                // caller that passes a request with its options not narrowed.
                inner.cancel();
            }
        },
        [inner] { inner.cancel(); });
}

std::shared_ptr<const PermissionHandler> workspace_permission_handler(const std::vector<fs::path>& roots,
                                                                      std::optional<AgentInteractionBroker> broker,
                                                                      WorkspaceCheck check)
{
    auto state = std::make_shared<HandlerState>();
    state->check = std::make_shared<const WorkspaceCheck>(std::move(check));
    if (auto canonical = canonical_roots(roots); canonical && broker)
        state->roots_and_broker.emplace(std::move(*canonical), std::move(*broker));
    std::shared_ptr<const HandlerState> shared = std::move(state);
    return std::make_shared<const PermissionHandler>(
        [shared](AgentPermissionRequest request, PermissionResponder responder) {
            if (!shared->roots_and_broker) {
                responder.cancel();
                return;
            }
            const auto& [checked_roots, broker] = *shared->roots_and_broker;
            std::erase_if(request.options, [](const PermissionOption& option) {
                return option.kind != "allow_once" && option.kind != "reject_once";
            });
            // A request left with only a rejection is cancelled without asking, as there is
            // nothing the Host could approve.
            const bool offers_allow = std::ranges::any_of(
                request.options, [](const PermissionOption& option) { return option.kind == "allow_once"; });
            if (!offers_allow || !passes(shared->check, request, checked_roots)) {
                responder.cancel();
                return;
            }
            // The responder gets its own copies of request and roots: the request is moved to the
            // broker below, and the shared roots must serve later calls.
            auto checked = checked_responder(request, checked_roots, *shared->check, std::move(responder));
            // The broker is shared state behind a handle: a copy reaches the same pending requests.
            AgentInteractionBroker target = broker;
            target.receive_workspace(std::move(request), std::move(checked));
        });
}

}  // namespace talvaro::agent_runtimes::workspace_permission_handler
