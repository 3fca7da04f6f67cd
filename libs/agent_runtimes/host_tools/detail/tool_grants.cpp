/*
 * Works out which places an agent may read to run the Host's tools. A PATH text is first split
 * into existing directories; host_tool_grants then follows the links in them to the bin
 * directories behind, adds installation prefixes and tool caches, and judges every candidate
 * against the protected paths, the prefixes' var directories and credential names. A candidate
 * with nothing to cut out is granted whole, otherwise child by child through grant_entry, and the
 * result is reduced to its outermost roots. A directory that cannot be listed to its end adds no
 * grants of its own children.
 */
#include "agent_runtimes/host_tools/detail/tool_grants.hpp"

#include "core/path.hpp"

#include <algorithm>
#include <system_error>

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;

namespace {

bool starts_with_any(const fs::path& path, const std::vector<fs::path>& prefixes)
{
    return std::ranges::any_of(prefixes, [&](const fs::path& prefix) { return core::path_starts_with(path, prefix); });
}

// Looks at the entry itself, so a link whose target is missing still counts as existing.
bool exists_no_follow(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Resolves links so that later comparisons work on real locations; a missing path or a dangling
// link gives nothing.
std::optional<fs::path> canonical_or_none(const fs::path& path)
{
    std::error_code error;
    auto result = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return result;
}

void sort_unique(std::vector<fs::path>& paths)
{
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// The bin directories that the links among C's commands lead into, other than C itself.
std::vector<fs::path> linked_command_directories(const fs::path& directory)
{
    std::vector<fs::path> parents;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error)
        return parents;
    // A failed increment turns the iterator into the end iterator, so the loop simply stops and
    // the error has to be checked after it.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::error_code type_error;
        if (!it->is_symlink(type_error))
            continue;
        // A link /opt/x/bin/tool to /opt/x/pkg/tool/1/bin/tool yields /opt/x/pkg/tool/1/bin. A
        // link to a neighbour in the same directory yields nothing new.
        if (auto target = canonical_or_none(it->path()); target && target->has_parent_path()) {
            auto parent = target->parent_path();
            if (!core::same_path(parent, directory))
                parents.push_back(std::move(parent));
        }
    }
    if (error)
        return {};
    sort_unique(parents);
    return parents;
}

}  // namespace

std::vector<fs::path> sanitized_path_directories(std::string_view path_text)
{
    std::vector<fs::path> kept;
    std::size_t start = 0;
    // The bound is inclusive so that the last entry ends the loop by moving start to size + 1.
    // "/a::/b" gives "/a", an empty entry and "/b"; the empty one is not absolute and is dropped.
    while (start <= path_text.size()) {
        auto end = path_text.find(':', start);
        if (end == std::string_view::npos)
            end = path_text.size();
        const fs::path entry(path_text.substr(start, end - start));
        start = end + 1;
        std::error_code error;
        if (!entry.is_absolute() || !fs::is_directory(entry, error))
            continue;
        if (std::ranges::none_of(kept, [&](const fs::path& known) { return core::same_path(known, entry); }))
            kept.push_back(entry);
    }
    return kept;
}

std::optional<std::vector<fs::path>> child_paths(const fs::path& directory)
{
    std::vector<fs::path> children;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(error))
        children.push_back(it->path());
    // A partial listing is refused because the caller would take an unseen credential file for an
    // absent one and grant the whole directory.
    if (error)
        return std::nullopt;
    std::ranges::sort(children);
    return children;
}

// With /p/var excluded, /p is split: /p/bin is granted whole and /p/var is refused by the first
// test. The recursion goes down only along paths that lead to an excluded one, and a directory on
// the way that cannot be listed is left out.
void grant_entry(const fs::path& path, const std::vector<fs::path>& excluded, std::vector<fs::path>& grants)
{
    if (starts_with_any(path, excluded))
        return;
    if (std::ranges::none_of(excluded, [&](const fs::path& item) { return core::path_starts_with(item, path); })) {
        grants.push_back(path);
        return;
    }
    const auto children = child_paths(path);
    if (!children)
        return;
    for (const auto& child : *children)
        grant_entry(child, excluded, grants);
}

std::vector<fs::path> host_tool_grants(const std::vector<fs::path>& command_directories, const fs::path& home,
                                       const ProtectedPaths& protected_paths)
{
    std::vector<fs::path> candidates;
    // Both lists are filled before any candidate is judged, so the var of one prefix is also cut
    // from candidates that came from another command directory.
    std::vector<fs::path> var_directories;
    for (const auto& directory : command_directories) {
        const auto canonical_directory = canonical_or_none(directory);
        if (!canonical_directory)
            continue;
        auto places = linked_command_directories(*canonical_directory);
        places.push_back(*canonical_directory);
        for (const auto& place : places) {
            // An installation prefix keeps its state in var, which is no tool of the agent's.
            if (place.filename() == "bin" && place.has_parent_path() && place.parent_path() != place &&
                protected_paths.permits_prefix(place.parent_path())) {
                // /usr/local/bin brings in /usr/local as a prefix. For a folder tool directly in
                // the home directory, tool/bin stays a candidate alone, since permits_prefix
                // refuses the home's direct children.
                var_directories.push_back(place.parent_path() / "var");
                candidates.push_back(place.parent_path());
            }
            candidates.push_back(place);
        }
    }
    for (const auto cache : kToolCacheDirectories)
        if (auto canonical_cache = canonical_or_none(home / cache))
            candidates.push_back(std::move(*canonical_cache));

    std::vector<fs::path> grants;
    for (const auto& candidate : candidates) {
        if (!protected_paths.permits(candidate) || starts_with_any(candidate, var_directories))
            continue;
        std::error_code error;
        if (fs::is_directory(candidate, error)) {
            const auto children = child_paths(candidate);
            if (!children)
                continue;
            std::vector<fs::path> excluded;
            // Only protected places that exist inside the candidate matter here; an absent one
            // would split the grant for nothing.
            for (const auto& path : protected_paths.protected_paths())
                if (core::path_starts_with(path, candidate) && !core::same_path(path, candidate) &&
                    exists_no_follow(path))
                    excluded.push_back(path);
            for (const auto& var : var_directories)
                if (core::path_starts_with(var, candidate) && exists_no_follow(var))
                    excluded.push_back(var);
            const bool credential_child = std::ranges::any_of(
                *children, [](const fs::path& child) { return is_credential_name(child.filename().string()); });
            // The whole directory is granted only when nothing must be cut out. A split grant
            // instead names the children present now, so an entry created beside them later is not
            // covered.
            if (excluded.empty() && !credential_child) {
                grants.push_back(candidate);
                continue;
            }
            for (const auto& child : *children)
                if (!is_credential_name(child.filename().string()))
                    grant_entry(child, excluded, grants);
        } else if (fs::exists(candidate, error)) {
            if (!is_credential_name(candidate.filename().string()))
                grants.push_back(candidate);
        }
    }

    // Paths compare component by component, so an ancestor is directly followed by everything
    // inside it and a comparison with the last root is enough: /a, /a/b, /a-b becomes /a, /a-b.
    sort_unique(grants);
    std::vector<fs::path> roots;
    for (auto& grant : grants)
        if (roots.empty() || !core::path_starts_with(grant, roots.back()))
            roots.push_back(std::move(grant));
    return roots;
}

}  // namespace talvaro::agent_runtimes
