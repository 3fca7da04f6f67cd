/*
 * Answers a permission request with a one-time approval or hands it to the broker. The handler
 * made by grok_permission_handler keeps one shared GrokHandlerState; its approval looks at the
 * request as a whole, location_allowed tests each location against the roots, the protected names
 * and the protected paths, and caseless_match compares the path components. A single location that
 * does not pass sends the whole request to the broker.
 */
#include "agent_runtimes/grok/detail/grok_permission_handler.hpp"

#include "agent_runtimes/detail/workspace_permission_handler.hpp"
#include "core/path.hpp"
#include "core/utf8.hpp"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace talvaro::agent_runtimes::grok {

namespace permission_handler_impl {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kProtectedNames = {".git", ".claude", ".mcp.json", ".cursor", ".grok"};

// NFD(fold(NFD(text))) as UTF-8; nothing when ICU cannot normalise.
std::optional<std::string> caseless_key(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return std::nullopt;
    const auto source = icu::UnicodeString::fromUTF8(core::decode_lossy(text));
    auto folded = nfd->normalize(source, status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Folding can leave the text outside its normal form, hence the second normalisation after it.
    // "É" as one code point and as "E" followed by U+0301 both end as "e" followed by U+0301.
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    const auto key = nfd->normalize(folded, status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string bytes;
    key.toUTF8String(bytes);
    return bytes;
}

// The component's text: "/" for the root, "." and ".." as they are, a name as its name.
std::string component_text(const fs::path& component)
{
    return core::decode_lossy(component.native());
}

// Compares whole components at any depth: "/repo/.GIT/config" has a protected name,
// "/repo/.gitignore" has none.
bool has_protected_name(const fs::path& path)
{
    for (const auto& component : core::path_components(path)) {
        const auto text = component_text(component);
        if (std::ranges::any_of(kProtectedNames, [&](std::string_view name) { return caseless_match(text, name); }))
            return true;
    }
    return false;
}

// Works by components and not by string prefix: "/repo/Hooks/a" lies in "/repo/hooks", but
// "/repo/hooks-old/a" does not. A path equal to the protected one counts as inside.
bool lies_in(const fs::path& path, const fs::path& protected_path)
{
    const auto components = core::path_components(path);
    const auto prefix = core::path_components(protected_path);
    // A shorter path cannot lie inside, and leaving here keeps components[i] within its range in
    // the loop.
    if (prefix.size() > components.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!caseless_match(component_text(components[i]), component_text(prefix[i])))
            return false;
    return true;
}

// Filled before the handler is handed out and only read afterwards, so copies of the handler can
// share it.
struct GrokHandlerState {
    std::vector<fs::path> writable_roots;
    std::vector<fs::path> protected_paths;
    agent_client::AgentInteractionBroker broker;

    bool location_allowed(const nlohmann::json& location) const
    {
        // The type is tested first because reading a string from another JSON type would throw.
        if (!location.is_object() || !location.contains("path") || !location["path"].is_string())
            return false;
        const fs::path sent = location["path"].get<std::string>();
        const auto resolved = core::resolve_destination(sent);
        if (!resolved)
            return false;
        if (!std::ranges::any_of(writable_roots, [&](const fs::path& root) {
                return workspace_permission_handler::path_allowed(location["path"], root);
            }))
            return false;
        // The path as sent and its resolved form must both pass, since a protected name or
        // directory may show in only one of them.
        for (const auto* path : {&sent, &*resolved}) {
            if (has_protected_name(*path))
                return false;
            if (std::ranges::any_of(protected_paths, [&](const fs::path& guarded) { return lies_in(*path, guarded); }))
                return false;
        }
        return true;
    }

    // The "allow_once" option to answer with, when the request may be approved without the Host.
    std::optional<std::string> approval(const agent_client::AgentPermissionRequest& request) const
    {
        const auto& kind = request.tool_call.kind;
        const auto& locations = request.tool_call.locations;
        // The empty list has to be caught here: the loop below would find nothing to object to and
        // the edit would be approved with no location checked.
        if (!kind || *kind != "edit" || !locations || !locations->is_array() || locations->empty())
            return std::nullopt;
        for (const auto& location : *locations)
            if (!location_allowed(location))
                return std::nullopt;
        // Only a one-time option will do. A request that offers just "allow_always" gets no answer
        // here, so a lasting permission is left to the broker.
        for (const auto& option : request.options)
            if (option.kind == "allow_once")
                return option.option_id;
        return std::nullopt;
    }
};

}  // namespace
}  // namespace permission_handler_impl

bool caseless_match(std::string_view left, std::string_view right)
{
    // Identical bytes match without building keys, so this answer does not depend on ICU.
    if (left == right)
        return true;
    const auto left_key = permission_handler_impl::caseless_key(left);
    const auto right_key = permission_handler_impl::caseless_key(right);
    return left_key && right_key && *left_key == *right_key;
}

std::shared_ptr<const agent_client::PermissionHandler>
grok_permission_handler(const std::vector<std::filesystem::path>& writable_roots,
                        const std::vector<std::filesystem::path>& git_metadata_paths,
                        const std::vector<std::filesystem::path>& read_only_paths,
                        agent_client::AgentInteractionBroker broker)
{
    auto state = std::make_shared<permission_handler_impl::GrokHandlerState>(
        permission_handler_impl::GrokHandlerState{{}, git_metadata_paths, std::move(broker)});
    for (const auto& root : writable_roots) {
        // The error_code overload keeps a missing root from throwing. If no root remains, no
        // location can pass and each edit goes to the broker.
        std::error_code error;
        if (auto canonical = std::filesystem::canonical(root, error); !error)
            state->writable_roots.push_back(std::move(canonical));
    }
    state->protected_paths.insert(state->protected_paths.end(), read_only_paths.begin(), read_only_paths.end());
    return std::make_shared<const agent_client::PermissionHandler>(
        [state](agent_client::AgentPermissionRequest request, agent_client::PermissionResponder responder) {
            if (const auto option = state->approval(request)) {
                responder.select(*option);
                return;
            }
            // approval has only read the request, and the responder is unused on this path, so the
            // broker receives both whole. It is called on a copy, which leaves the shared state as
            // it was.
            auto broker = state->broker;
            broker.receive(std::move(request), std::move(responder));
        });
}

}  // namespace talvaro::agent_runtimes::grok
