/*
 * Splits paths into non-empty components and bases equality, prefix tests and prefix removal on
 * those lists. The same split lets the resolver peel off final names until it reaches an entry
 * that exists, canonicalize that, and append the names again as the recursion unwinds.
 */
#include "core/path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace talvaro::core {

namespace fs = std::filesystem;

std::vector<fs::path> path_components(const fs::path& path)
{
    std::vector<fs::path> components;
    for (const auto& element : path) {
        // libstdc++ yields an empty element for a trailing separator.
        if (!element.empty())
            components.push_back(element);
    }
    return components;
}

bool same_path(const fs::path& left, const fs::path& right)
{
    return path_components(left) == path_components(right);
}

bool path_starts_with(const fs::path& path, const fs::path& prefix)
{
    const auto whole = path_components(path);
    const auto start = path_components(prefix);
    // The size test must come first: std::equal reads as many elements of `whole` as `start` has.
    return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

std::optional<fs::path> strip_path_prefix(const fs::path& path, const fs::path& prefix)
{
    const auto whole = path_components(path);
    const auto start = path_components(prefix);
    if (start.size() > whole.size() || !std::equal(start.begin(), start.end(), whole.begin()))
        return std::nullopt;
    // Stripping "/a" from "/a/b//c" joins "b" and "c" into "b/c".
    fs::path rest;
    for (auto it = whole.begin() + static_cast<std::ptrdiff_t>(start.size()); it != whole.end(); ++it)
        rest /= *it;
    return rest;
}

Result<fs::path, std::error_code> resolve_destination(const fs::path& path)
{
    struct stat entry {};
    // lstat does not follow a final link, so a dangling one counts as existing and fails in
    // canonical below. Errors other than ENOENT also go there.
    if (::lstat(path.c_str(), &entry) != 0 && errno == ENOENT) {
        const auto not_found = std::make_error_code(std::errc::no_such_file_or_directory);
        auto components = path_components(path);
        if (components.size() < 2)
            return std::unexpected(not_found);
        fs::path name = components.back();
        // "/a/.." names no entry of its own: there is no final name to carry over.
        if (name == ".." || name == "." || name == "/")
            return std::unexpected(not_found);
        components.pop_back();
        fs::path parent;
        for (const auto& component : components)
            parent /= component;
        // Each call drops one component, so the recursion ends. With only "/tmp" existing,
        // "/tmp/x/y" recurses to "/tmp", then regains "x" and "y".
        auto resolved = resolve_destination(parent);
        if (!resolved)
            return resolved;
        return *resolved / name;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error)
        return std::unexpected(error);
    return canonical;
}

}  // namespace talvaro::core
