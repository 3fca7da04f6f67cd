/*
 * Screens the path's text first, then judges containment on the resolved destination, so the text
 * alone never grants access.
 */
#include "agent_runtimes/workspace_permission_handler.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace talvaro::agent_runtimes::workspace_permission_handler {

namespace fs = std::filesystem;

bool path_allowed(const nlohmann::json& value, const fs::path& root)
{
    if (!value.is_string())
        return false;
    const fs::path path(value.get_ref<const std::string&>());
    if (!path.is_absolute())
        return false;
    const auto components = core::path_components(path);
    // Whole components are compared: /work/../etc is refused here, while /work/a..b goes on to be
    // resolved.
    if (std::ranges::find(components, fs::path("..")) != components.end())
        return false;
    auto resolved = resolve_destination(path);
    return resolved && core::path_starts_with(*resolved, root);
}

}  // namespace talvaro::agent_runtimes::workspace_permission_handler
